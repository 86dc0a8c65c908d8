// The Win32 API, for the Windows host's own sources only.
//
// <windows.h> defines WriteConsole and CopyFile as macros, which would
// rename Host::WriteConsole and the interpreter's CopyFile in any file that
// sees both; the Windows host calls the wide functions by their own names.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef WriteConsole
#undef CopyFile
