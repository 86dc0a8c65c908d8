@echo off
rem upload-hook BOARD INCOMING DATABASE [REFUSED]
rem
rem Uploads every file of the directory INCOMING into DATABASE of the board
rem whose main directory is BOARD, moving each into the database. A file's
rem description is the first line of NAME.desc beside it that holds
rem anything, without its control characters, passed to quillet as the rest
rem of the command line, its blanks as typed. Names starting with a dot are
rem left alone, and so are NAME.desc files.
rem
rem INCOMING becomes a drive of its own for these runs: "subst" maps the
rem highest free letter to it, each file is passed as L:\NAME, and
rem QUILLET_UPLOAD_DIRS=L:\ keeps quillet from taking a source anywhere
rem else; the mapping is removed when the hook ends, whatever the reason.
rem UPLOAD_HOOK_DRIVE=L: names a drive that already shows INCOMING instead
rem (wine's "subst" maps nothing: there, link the prefix's dosdevices\l: to
rem the directory). Either way the hook first checks that a file it makes
rem in INCOMING shows on the drive, and stops with 2 if not.
rem
rem Uploaders choose the names, so only a plain DOS 8.3 name reaches quillet:
rem letters, digits and # $ ' ( ) - @ _ ` { } ~, 1 to 8 of them with
rem optionally one dot and 1 to 3 more, no device name. A blank, a character
rem DOS refuses (" + , ; = [ ] :) or any other character sends the file to
rem REFUSED (INCOMING\refused by default) with its .desc, and quillet never
rem sees it. A name that holds a character cmd.exe reads as an operator
rem (! % ^ & | < >) or a wildcard (* ?, which only another system can
rem create) is refused too but left where it is, with its .desc: no cmd.exe
rem command can be trusted to move that file, and that file alone.
rem The hook reads each name and description only through FOR variables,
rem which cmd.exe does not expand again.
rem
rem What quillet's exit code says decides what happens to the file:
rem   0      uploaded: the file is gone, its .desc is removed
rem   1      refused (a name already taken, an empty file, ...): to REFUSED
rem   2      the board is not set up or the command is wrong: nothing is
rem          moved, the hook stops at once and exits with 2
rem   other  a failure (a DOS error such as 61, disk full): the file stays,
rem          the hook goes on and exits with 1
rem Uploaded and refused files are reported on standard output, failures and
rem quillet's own diagnostics on standard error. Exit status: 0 every file
rem uploaded or refused, 1 a file failed or was left in INCOMING, 2 stopped.
rem
rem QUILLET names the program (default: quillet.exe beside this file, else
rem on PATH).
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
set "incoming=%~f2"
set "attributes=%~a2"
if not defined attributes goto no_incoming
if not "%attributes:~0,1%"=="d" goto no_incoming
if "%incoming:~-1%"=="\" set "incoming=%incoming:~0,-1%"
set "refused=%~f4"
if "%~4"=="" set "refused=%incoming%\refused"

set "quillet=%QUILLET%"
if not defined quillet if exist "%~dp0quillet.exe" set "quillet=%~dp0quillet.exe"
if not defined quillet set "quillet=quillet.exe"
set "found="
if "%quillet:\=%%quillet::=%"=="%quillet%%quillet%" (
  for %%q in ("%quillet%") do set "found=%%~$PATH:q"
) else (
  if exist "%quillet%" for %%q in ("%quillet%") do set "found=%%~fq"
)
if not defined found (
  >&2 echo upload-hook: %quillet%: no such program
  exit /b 2
)
set "quillet=%found%"

set "status=0"
set "stop="
set "mapped="
set "out=%TEMP%\upload-hook-%RANDOM%%RANDOM%"
set "drive=%UPLOAD_HOOK_DRIVE%"
if defined drive goto check_drive
for %%d in (Z Y X W V U T S R Q P O N M L K J I H G F E D) do (
  if not defined drive if not exist %%d:\nul set "drive=%%d:"
)
if not defined drive (
  >&2 echo upload-hook: no drive letter is free for %incoming%
  exit /b 2
)
subst %drive% "%incoming%" >nul 2>&1
if errorlevel 1 (
  >&2 echo upload-hook: subst could not map %drive% to %incoming%
  exit /b 2
)
set "mapped=1"

:check_drive
set "marker=.upload-hook-%RANDOM%%RANDOM%"
type nul >"%incoming%\%marker%" 2>nul
set "shown="
if exist "%drive%\%marker%" set "shown=1"
del "%incoming%\%marker%" >nul 2>&1
if not defined shown (
  >&2 echo upload-hook: drive %drive% does not show %incoming%: map it ^(subst, or a dosdevices link under wine^) and set UPLOAD_HOOK_DRIVE
  set "status=2"
  goto finish
)
set "QUILLET_UPLOAD_DIRS=%drive%\"

pushd "%incoming%"
rem Once stop is set, the files left are passed over. A name with one of
rem cmd.exe's operators never reaches a variable: :hostile_name reads it
rem from a file, and only %%f names it here.
for %%f in (*) do (
  set "hostile="
  set "hostile_operator="
  set "hostile_wildcard="
  if /i not "%%~xf"==".desc" >"%out%.name" echo [%%f]
  if /i not "%%~xf"==".desc" call :hostile_name
  if not defined stop if defined hostile set "status=1"
  if not defined stop if defined hostile_operator echo refused %%f: not a plain DOS 8.3 name: a character cmd.exe reads as an operator ^(%% ^& ^^ ^| ^< ^>^), or an exclamation mark; left in place
  if not defined stop if defined hostile_wildcard echo refused %%f: not a plain DOS 8.3 name: a wildcard ^(* ?^); left in place
  set "name=%%~nxf"
  set "base=%%~nf"
  set "ext=%%~xf"
  if not defined stop if not defined hostile call :upload_one
)
popd
if defined stop set "status=2"

:finish
if defined mapped subst %drive% /D >nul 2>&1
del "%out%.out" "%out%.err" "%out%.name" >nul 2>&1
exit /b %status%

:usage
>&2 echo usage: upload-hook BOARD INCOMING DATABASE [REFUSED]
exit /b 2

:no_board
>&2 echo upload-hook: %1: no such directory
exit /b 2

:no_incoming
>&2 echo upload-hook: %2: no such directory
exit /b 2

rem ---- One incoming file: %name% (%base% and %ext%) in %incoming%.
rem Sets status to 1 when it failed, and stop when the hook must stop.
:upload_one
if /i "%ext%"==".desc" exit /b 0
if "%name:~0,1%"=="." exit /b 0
call :dos_name_problem
if defined problem (
  set "why=not a plain DOS 8.3 name: "
  call :refuse
  exit /b
)

rem The description: the first line of NAME.desc that holds anything,
rem without control characters (each one splits the line). It reaches
rem quillet's command line only as FOR variables, which cmd.exe expands
rem after it has looked for its operators and does not expand again.
set "code="
set "read="
pushd "%board%"
if exist "%incoming%\%name%.desc" for /f "usebackq eol= tokens=1-25* delims=	" %%a in ("%incoming%\%name%.desc") do (
  if not defined read (
    "%quillet%" /M %drive%\%name% %database% %%a%%b%%c%%d%%e%%f%%g%%h%%i%%j%%k%%l%%m%%n%%o%%p%%q%%r%%s%%t%%u%%v%%w%%x%%y%%z >"%out%.out" 2>"%out%.err"
    call set "code=%%ERRORLEVEL%%"
  )
  set "read=1"
)
if not defined read (
  "%quillet%" /M %drive%\%name% %database% >"%out%.out" 2>"%out%.err"
  call set "code=%%ERRORLEVEL%%"
)
popd
call :last_line

if "%code%"=="0" (
  del "%incoming%\%name%.desc" >nul 2>&1
  setlocal EnableDelayedExpansion
  echo uploaded !name!
  endlocal
  type "%out%.err" >&2
  exit /b 0
)
if "%code%"=="1" (
  set "why="
  set "problem=%last%"
  call :refuse
  type "%out%.err" >&2
  exit /b
)
if "%code%"=="2" (
  setlocal EnableDelayedExpansion
  >&2 echo upload-hook: stopped at !name!: !last!
  type "!out!.err" >&2
  >&2 echo upload-hook: the board is not set up; !name! and the files after it stay in !incoming!
  endlocal
  set "stop=1"
  exit /b 0
)
setlocal EnableDelayedExpansion
>&2 echo failed !name! ^(error !code!^): !last!
type "!out!.err" >&2
endlocal
set "status=1"
exit /b 0

rem ---- Moves %name% and its .desc to REFUSED and says why (%why%%problem%);
rem sets stop when they cannot be moved.
:refuse
if not exist "%refused%\" mkdir "%refused%" 2>nul
move /y "%incoming%\%name%" "%refused%\" >nul
if errorlevel 1 goto not_refused
if not exist "%incoming%\%name%.desc" goto refused
move /y "%incoming%\%name%.desc" "%refused%\" >nul
if errorlevel 1 goto not_refused
:refused
setlocal EnableDelayedExpansion
echo refused !name!: !why!!problem!
endlocal
exit /b 0
:not_refused
setlocal EnableDelayedExpansion
>&2 echo upload-hook: !name! could not be moved to !refused!
endlocal
set "stop=1"
exit /b 0

rem ---- Sets %last% to the last line quillet printed.
:last_line
set "last="
for /f "usebackq delims=" %%l in ("%out%.out") do set "last=%%l"
exit /b 0

rem ---- Sets hostile, and hostile_operator or hostile_wildcard, when the
rem name in %out%.name (as [NAME]) holds an operator of cmd.exe or a
rem wildcard, and clears them otherwise. The name is only ever a FOR
rem variable here: a token cut at one of those characters is not the line.
:hostile_name
set "hostile_operator="
set "hostile_wildcard="
for /f "usebackq eol= delims=" %%n in ("%out%.name") do for /f "usebackq eol= delims=!%%^&|<>" %%t in ("%out%.name") do if not "%%t"=="%%n" set "hostile_operator=1"
if not defined hostile_operator for /f "usebackq eol= delims=" %%n in ("%out%.name") do for /f "usebackq eol= delims=*?" %%t in ("%out%.name") do if not "%%t"=="%%n" set "hostile_wildcard=1"
rem A name with a wildcard but no operator is safe in a variable; its .desc
rem goes with it, unreported.
set "probe="
if defined hostile_wildcard for /f "usebackq eol= delims=]" %%n in ("%out%.name") do set "probe=%%n"
if defined hostile_wildcard if /i "%probe:~-5%"==".desc" set "hostile_wildcard="
set "hostile=%hostile_operator%%hostile_wildcard%"
exit /b 0

rem ---- Sets %problem% to why %name% is no plain DOS 8.3 name, or clears it.
:dos_name_problem
set "problem="
set "odd="
for /f "delims=.ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789#$'()-@_`{}~" %%a in ("%name%") do set "odd=%%a"
if defined odd goto odd_character
if not "%base:.=%"=="%base%" set "problem=more than one dot" & exit /b 0
if "%ext%"=="." set "problem=nothing after the dot" & exit /b 0
rem The lengths are read from the name padded with blanks, which a name
rem that got this far does not hold.
set "padded=%base%         "
if not "%padded:~8,1%"==" " set "problem=more than 8 characters before the dot" & exit /b 0
set "padded=%ext%     "
if not "%padded:~4,1%"==" " set "problem=more than 3 characters after the dot" & exit /b 0
rem DOS reaches the device whatever the extension.
for %%d in (CON PRN AUX NUL COM1 COM2 COM3 COM4 LPT1 LPT2 LPT3 CLOCK$) do (
  if /i "%base%"=="%%d" set "problem=%base% is a device name"
)
exit /b 0

:odd_character
set "c=%odd:~0,1%"
set "problem=a character outside ASCII"
if "%c%"==" " set "problem=a blank"
for %%k in (+ [ ] : * ?) do if "%c%"=="%%k" set "problem=a character DOS refuses"
if "%c%"=="," set "problem=a character DOS refuses"
if "%c%"==";" set "problem=a character DOS refuses"
if "%c%"=="=" set "problem=a character DOS refuses"
if "%c%"=="&" set "problem=a character cmd.exe reads as an operator"
if "%c%"=="^" set "problem=a character cmd.exe reads as an operator"
if "%c%"=="!" set "problem=a character cmd.exe reads as an operator"
if "%c%"=="%%" set "problem=a character cmd.exe reads as an operator"
if "%problem%"=="a character cmd.exe reads as an operator" goto operator
if not "%problem%"=="a character DOS refuses" exit /b 0
set problem=a character DOS refuses (^" + , ; ^< = ^> [ ] ^| : * ?)
exit /b 0
:operator
set problem=a character cmd.exe reads as an operator (%% ^& ^^), or an exclamation mark
exit /b 0
