@echo off
rem upload-hook BOARD INCOMING DATABASE [REFUSED]
rem
rem Files every upload waiting in the directory INCOMING into DATABASE of
rem the board whose main directory is BOARD, with quillet-import, one file
rem at a time: each is tested (a damaged or encrypted archive is refused),
rem scanned when a scanner is set, given a short name when its own is no
rem DOS 8.3 name, refused when an entry of the board already names it, and
rem moved into the database with the description its FILE_ID.DIZ gives,
rem else the first line of NAME.desc beside it that holds anything, without
rem its tabs (a NAME.desc that holds a double quote is not used: it would
rem change how the import's command line splits). Names starting with a
rem dot are left alone, and so are NAME.desc files.
rem
rem The settings come from the environment:
rem   UPLOAD_HOOK_UPLOADER  credit every upload of the run to this user of
rem                         the board (give each node an INCOMING of its own)
rem   UPLOAD_HOOK_SETTLE    leave a file whose status changed less than this
rem                         many seconds ago for a later run (default 60)
rem   QUILLET_SCAN          the scanner quillet-import runs on each file
rem   QUILLET_IMPORT        the import program (default: quillet-import.exe
rem                         beside this file, else on PATH)
rem None of them may hold a double quote.
rem
rem Each file's outcome is read from the import's log (--log), never from
rem what the import prints:
rem   added #N      uploaded: the file is gone, its .desc is removed;
rem                 "uploaded NAME as DOSNAME #N" on standard output
rem   skipped: still being written
rem                 it stays for a later run: "waiting NAME: ..."
rem   skipped: WHY  refused (a damaged archive, a duplicate, a name DOS
rem                 cannot take, ...): the file and its .desc go to REFUSED
rem                 (INCOMING\refused by default), and NAME.reason beside
rem                 them holds WHY: "refused NAME: WHY"
rem A file whose name the import cannot take at all (it refuses its command
rem line while the board is set up, as for a character code page 437
rem lacks) is refused the same way, WHY being the import's own line.
rem   failed: WHY   the file stays: "failed NAME: WHY" on standard error
rem A FILES.BBS or DESCRIPT.ION, which the import reads as a description
rem list and never catalogues, is refused too.
rem
rem One run at a time: a run makes the directory .upload-hook.lock in
rem INCOMING, which only one can make, and removes it when it ends; a
rem second run says so and exits with 0, leaving the files to the first.
rem A run that was killed leaves it behind: remove it once no run is going.
rem
rem What the POSIX hook does and this one leaves out, as cmd.exe cannot do
rem it safely: a name with a blank or a character DOS cannot take is
rem refused (the import says why), not renamed; a second run exits rather
rem than waits, and the lock outlives a killed run (cmd.exe has no lock
rem that ends with its holder everywhere); a name that holds a character
rem cmd.exe reads as an operator (! %% ^ & | < >) is refused, not uploaded:
rem the file and its .desc go to REFUSED under that name (left in place
rem only where REFUSED has the name already); and a name with a wildcard
rem or a character Windows names cannot hold (* ? < > |, which only another
rem system can create, and which Windows reads as wildcards) is refused but
rem left where it is, with its .desc, since a command would take the names
rem it matches too. Windows names hold no control characters or backslashes. The hook
rem reads each name and description only through FOR variables, which
rem cmd.exe does not expand again.
rem
rem Exit status: 0 every file uploaded, refused or left to settle, or
rem another run holds the lock; 1 a file failed or was left in INCOMING;
rem 2 the command line or the board is wrong, and nothing was moved.
setlocal EnableExtensions DisableDelayedExpansion

if "%~3"=="" goto usage
if not "%~5"=="" goto usage
set "database=%~3"
if not "%database: =%"=="%database%" goto usage

rem BOARD and INCOMING as the full names of existing directories.
set "board=%~f1"
set "attributes=%~a1"
if not defined attributes goto no_board
if not "%attributes:~0,1%"=="d" goto no_board
if "%board:~-1%"=="\" set "board=%board:~0,-1%"
set "incoming=%~f2"
set "attributes=%~a2"
if not defined attributes goto no_incoming
if not "%attributes:~0,1%"=="d" goto no_incoming
if "%incoming:~-1%"=="\" set "incoming=%incoming:~0,-1%"
set "refused=%~f4"
if "%~4"=="" set "refused=%incoming%\refused"

set "import=%QUILLET_IMPORT%"
if not defined import if exist "%~dp0quillet-import.exe" set "import=%~dp0quillet-import.exe"
if not defined import set "import=quillet-import.exe"
set "found="
if "%import:\=%%import::=%"=="%import%%import%" (
  for %%q in ("%import%") do set "found=%%~$PATH:q"
) else (
  if exist "%import%" for %%q in ("%import%") do set "found=%%~fq"
)
if not defined found (
  >&2 echo upload-hook: %import%: no such program
  exit /b 2
)
set "import=%found%"

set "settle=%UPLOAD_HOOK_SETTLE%"
if not defined settle set "settle=60"
for /f "delims=0123456789" %%d in ("%settle%") do goto usage
set "who="
if defined UPLOAD_HOOK_UPLOADER set who=--uploader "%UPLOAD_HOOK_UPLOADER%"
set "scanning="
if defined QUILLET_SCAN set scanning=--scan "%QUILLET_SCAN%"

set "status=0"
set "stop="
set "out=%TEMP%\upload-hook-%RANDOM%%RANDOM%"
set "log=%out%.log"
set "lock=%incoming%\.upload-hook.lock"
mkdir "%lock%" 2>nul
if errorlevel 1 goto held
call :locked
rd "%lock%" >nul 2>&1
del "%out%.log" "%out%.err" "%out%.name" "%out%.outcome" "%out%.rest" "%out%.reason" >nul 2>&1
rd "%out%.empty" >nul 2>&1
exit /b %status%

:held
echo upload-hook: another run is filing %incoming% (%lock% is there; remove it if no run is going); this one leaves it to that run
exit /b 0

:usage
>&2 echo usage: upload-hook BOARD INCOMING DATABASE [REFUSED]
exit /b 2

:no_board
>&2 echo upload-hook: %1: no such directory
exit /b 2

:no_incoming
>&2 echo upload-hook: %2: no such directory
exit /b 2

rem ---- The run, while it holds the lock.
:locked
rem The board, the database and the uploader are checked first, on an
rem empty directory: a set-up fault moves no upload.
rem The import runs in BOARD, the board's main directory, and never in
rem INCOMING: Windows looks for a program started by name in the current
rem directory before PATH, and INCOMING's names are the uploaders'.
mkdir "%out%.empty" 2>nul
call :set_up
if not defined set_up (
  >&2 echo upload-hook: the board or the command is not set up; the uploads stay in %incoming%
  set "status=2"
  exit /b 0
)

pushd "%incoming%"
rem Once stop is set, the files left are passed over. A name with one of
rem cmd.exe's operators never reaches a variable: :hostile_name reads it
rem from a file, and only %%f names it here, where cmd.exe does not read
rem it again. Such a file goes to REFUSED by that name alone, with its
rem .desc and its reason, unless REFUSED has that name already; a name
rem with a wildcard (< and > are Windows' too) stays, since a command
rem would take the names it matches too.
for %%f in (*) do (
  set "hostile="
  set "hostile_operator="
  set "hostile_wildcard="
  set "moving="
  if /i not "%%~xf"==".desc" >"%out%.name" echo [%%f]
  if /i not "%%~xf"==".desc" call :hostile_name
  if not defined stop if defined hostile_operator if not defined hostile_wildcard call :operator_reason
  if defined moving if exist "%refused%\%%f" set "moving="
  if defined moving if exist "%refused%\%%f.desc" set "moving="
  if defined moving if exist "%refused%\%%f.reason" set "moving="
  if defined moving move /y "%%f" "%refused%\%%f" >nul 2>&1
  if defined moving if errorlevel 1 set "moving="
  if defined moving if exist "%%f.desc" move /y "%%f.desc" "%refused%\%%f.desc" >nul 2>&1
  if defined moving copy /y "%out%.reason" "%refused%\%%f.reason" >nul 2>&1
  if defined moving echo refused %%f: a character cmd.exe reads as an operator ^(%% ^& ^^ ^| ^< ^>^), or an exclamation mark
  if not defined stop if defined hostile if not defined moving set "status=1"
  if not defined stop if defined hostile_operator if not defined hostile_wildcard if not defined moving echo refused %%f: a character cmd.exe reads as an operator ^(%% ^& ^^ ^| ^< ^>^), or an exclamation mark; left in place, as %refused% has that name
  if not defined stop if defined hostile_wildcard echo refused %%f: a wildcard or a character Windows names cannot hold ^(* ? ^< ^> ^|^); left in place
  set "name=%%~nxf"
  set "ext=%%~xf"
  if not defined stop if not defined hostile call :upload_one
)
popd
if defined stop set "status=2"
exit /b 0

rem ---- One incoming file: %name% (its extension %ext%) in %incoming%.
rem Sets status to 1 when it failed, and stop when the hook must stop.
:upload_one
if /i "%ext%"==".desc" exit /b 0
if "%name:~0,1%"=="." exit /b 0
set "why=a description list, which the import never catalogues"
>"%out%.reason" echo.%why%
if /i "%name%"=="FILES.BBS" goto refuse
if /i "%name%"=="DESCRIPT.ION" goto refuse
rem A name that DOS cannot take even shortened: the import cannot name its
rem file on Windows at all. The name holds none of cmd.exe's operators here.
set "first="
for /f "tokens=1 delims=+,;=[] " %%a in ("%name%") do set "first=%%a"
set "why=its name holds a blank or a character DOS cannot take (+ , ; = [ ])"
>"%out%.reason" echo.%why%
if not "%first%"=="%name%" goto refuse

rem The description: the first line of NAME.desc that holds anything, cut
rem at its tabs. It reaches the import only as FOR variables, which cmd.exe
rem expands after it has looked for its operators and does not expand
rem again; the blank before the closing quote keeps a trailing backslash
rem from escaping it. A double quote would end the argument early, so a
rem NAME.desc that holds one is passed over.
del "%out%.log" >nul 2>&1
set "code="
set "read="
set "described="
pushd "%board%"
if exist "%incoming%\%name%.desc" set "described=1"
if defined described find """" "%incoming%\%name%.desc" >nul 2>&1
if defined described if not errorlevel 1 set "described="
if defined described for /f "usebackq eol=	 tokens=1-25* delims=	" %%a in ("%incoming%\%name%.desc") do (
  if not defined read (
    "%import%" --move --short-names --dupes=skip --test --settle %settle% --log "%log%" %who% %scanning% --description "%%a%%b%%c%%d%%e%%f%%g%%h%%i%%j%%k%%l%%m%%n%%o%%p%%q%%r%%s%%t%%u%%v%%w%%x%%y%%z " %database% "%incoming%\%name%" >nul 2>"%out%.err"
    call set "code=%%ERRORLEVEL%%"
  )
  set "read=1"
)
if not defined read (
  "%import%" --move --short-names --dupes=skip --test --settle %settle% --log "%log%" %who% %scanning% %database% "%incoming%\%name%" >nul 2>"%out%.err"
  call set "code=%%ERRORLEVEL%%"
)
popd
type "%out%.err" >&2
if not "%code%"=="2" goto outcome
rem The import refused its command line. While the set-up still passes,
rem that was this file's name, which the import cannot take: the file is
rem refused with the import's reason, and the files after it are filed.
call :set_up
if not defined set_up (
  setlocal EnableDelayedExpansion
  >&2 echo upload-hook: stopped at !name!: the board or the command is not set up; it and the files after it stay in !incoming!
  endlocal
  set "stop=1"
  exit /b 0
)
set "why=the import cannot take its name"
set "read="
for /f "usebackq eol=	 delims=" %%e in ("%out%.err") do (
  if not defined read set "why=%%e"
  set "read=1"
)
setlocal EnableDelayedExpansion
>"%out%.reason" echo.!why!
endlocal
goto refuse

:outcome

rem The outcome: the log's fourth field (date, database, DOS name, outcome,
rem host path, separated by tabs), through files. FOR /F joins the tabs
rem around an empty field, so a third field that is an outcome means the
rem import gave no DOS name.
set "dos="
set "outcome="
del "%out%.outcome" "%out%.rest" "%out%.reason" >nul 2>&1
if exist "%out%.log" for /f "usebackq tokens=3* delims=	" %%c in ("%out%.log") do (
  set "outcome=1"
  >"%out%.outcome" echo.%%c
  >"%out%.rest" echo.%%d
)
if not defined outcome (
  setlocal EnableDelayedExpansion
  >&2 echo failed !name!: the import gave no outcome ^(exit status !code!^); it stays
  endlocal
  set "status=1"
  exit /b 0
)
call :first_word
set "named="
if not "%word%"=="added" if not "%word%"=="skipped:" if not "%word%"=="failed:" set "named=1"
if defined named for /f "usebackq delims=" %%c in ("%out%.outcome") do set "dos=%%c"
if defined named for /f "usebackq tokens=1 delims=	" %%o in ("%out%.rest") do >"%out%.outcome" echo.%%o
if defined named call :first_word
set "why="
if exist "%out%.reason" for /f "usebackq delims=" %%y in ("%out%.reason") do set "why=%%y"

rem The reason is compared only through delayed expansion: an archive's
rem damage report may hold any text.
set "kind=failed"
if "%word%"=="added" set "kind=added"
if "%word%"=="skipped:" set "kind=refused"
setlocal EnableDelayedExpansion
set "settling="
if "%kind%"=="refused" if "!why!"=="still being written" set "settling=1"
endlocal & set "settling=%settling%"
if defined settling set "kind=waiting"
if "%kind%"=="added" (
  del "%incoming%\%name%.desc" >nul 2>&1
  setlocal EnableDelayedExpansion
  echo uploaded !name! as !dos! !why!
  endlocal
  exit /b 0
)
if "%kind%"=="waiting" (
  setlocal EnableDelayedExpansion
  echo waiting !name!: still being written
  endlocal
  exit /b 0
)
if "%kind%"=="refused" goto refuse
setlocal EnableDelayedExpansion
>&2 echo failed !name!: !why!
endlocal
set "status=1"
exit /b 0

rem ---- Moves %name% and its .desc to REFUSED, with %name%.reason beside
rem them (a copy of %out%.reason, which holds %why%); sets stop when they
rem cannot be moved. An earlier refusal of the same name is kept: this one
rem becomes %name%.2, %name%.3, ...
:refuse
if not exist "%refused%\" mkdir "%refused%" 2>nul
set "kept=%name%"
set /a taken=1
:refuse_name
if exist "%refused%\%kept%" goto refuse_taken
if exist "%refused%\%kept%.desc" goto refuse_taken
if not exist "%refused%\%kept%.reason" goto refuse_free
:refuse_taken
set /a taken+=1
set "kept=%name%.%taken%"
goto refuse_name
:refuse_free
move /y "%incoming%\%name%" "%refused%\%kept%" >nul
if errorlevel 1 goto not_refused
if not exist "%incoming%\%name%.desc" goto refused
move /y "%incoming%\%name%.desc" "%refused%\%kept%.desc" >nul
if errorlevel 1 goto not_refused
:refused
copy /y "%out%.reason" "%refused%\%kept%.reason" >nul
if errorlevel 1 goto not_refused
setlocal EnableDelayedExpansion
echo refused !name!: !why!
endlocal
exit /b 0
:not_refused
setlocal EnableDelayedExpansion
>&2 echo upload-hook: !name! could not be moved to !refused!
endlocal
set "stop=1"
exit /b 0

rem ---- Sets %word% to the first word of %out%.outcome, and writes the rest
rem (the reason, or the upload number) to %out%.reason.
:first_word
set "word="
del "%out%.reason" >nul 2>&1
for /f "usebackq tokens=1*" %%x in ("%out%.outcome") do (
  set "word=%%x"
  >"%out%.reason" echo.%%y
)
exit /b 0

rem ---- Sets set_up when the import takes the board, the database, the
rem uploader and the scanner: a dry run on an empty directory.
:set_up
set "set_up="
pushd "%board%"
"%import%" --dry-run %who% %scanning% %database% "%out%.empty" >nul
if not errorlevel 1 set "set_up=1"
popd
exit /b 0

rem ---- Writes the reason an operator's name is refused to %out%.reason,
rem makes REFUSED, and sets moving when it is there.
:operator_reason
>"%out%.reason" echo.a character cmd.exe reads as an operator (%% ^& ^^ ^| ^< ^>), or an exclamation mark
if not exist "%refused%\" mkdir "%refused%" 2>nul
if exist "%refused%\" set "moving=1"
exit /b 0

rem ---- Sets hostile, and hostile_operator, hostile_wildcard or both, when the
rem name in %out%.name (as [NAME]) holds an operator of cmd.exe or a
rem wildcard, and clears them otherwise. The name is only ever a FOR
rem variable here: a token cut at one of those characters is not the line.
:hostile_name
set "hostile_operator="
set "hostile_wildcard="
for /f "usebackq eol= delims=" %%n in ("%out%.name") do for /f "usebackq eol= delims=!%%^&|<>" %%t in ("%out%.name") do if not "%%t"=="%%n" set "hostile_operator=1"
for /f "usebackq eol= delims=" %%n in ("%out%.name") do for /f "usebackq eol= delims=*?<>|" %%t in ("%out%.name") do if not "%%t"=="%%n" set "hostile_wildcard=1"
rem A name with a wildcard but no operator is safe in a variable; its .desc
rem goes with it, unreported.
set "probe="
if defined hostile_wildcard if not defined hostile_operator for /f "usebackq eol= delims=]" %%n in ("%out%.name") do set "probe=%%n"
if defined probe if /i "%probe:~-5%"==".desc" set "hostile_wildcard="
set "hostile=%hostile_operator%%hostile_wildcard%"
exit /b 0
