# The Windows host: the sources of src/platform/windows/ in the platform
# layer. Names go through the wide-character API, so no code here depends
# on the ANSI code page.
target_sources(quillet_platform PRIVATE
  src/platform/windows/builtin_copy.cpp
  src/platform/windows/code_page_437.cpp
  src/platform/windows/command_tail.cpp
  src/platform/windows/host_factory.cpp
  src/platform/windows/interpreter_process.cpp
  src/platform/windows/last_error_map.cpp
  src/platform/windows/wide_path.cpp
  src/platform/windows/windows_console.cpp
  src/platform/windows/windows_host.cpp
  src/platform/windows/windows_mount.cpp
)
# shell32: the programs' wide arguments (CommandLineToArgvW).
target_link_libraries(quillet_platform PUBLIC shell32)
