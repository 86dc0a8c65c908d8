// DOS names to the wide-character paths that the Win32 API opens.
//
// DOS names are native here: the drive, the separators and the case mean
// what they meant to DOS, and Windows resolves "." and "..". The shared
// checks (devices of an open, refused characters) come first; then the
// name's code page 437 bytes become UTF-16, so that a name with bytes above
// 127 is the very file the board sees.
#pragma once

#include <string>
#include <string_view>

#include "platform/expected.h"

namespace quillet::windows {

// Returns the path of `name`: its drive, a backslash when it is rooted, and
// its components joined by backslashes. Raises 68 for "X:NAME" and 76 for
// "X:\NAME" on a drive that does not exist, 64 or 68 from the name checks.
Expected<std::wstring> WidePathOf(std::string_view name);

// Returns `path` (as WidePathOf gives it) seen from the current directory
// `directory`, a full path: a relative path starts there, a rooted one at
// its drive's root, "X:NAME" there when X is its drive. A full path,
// another drive's "X:NAME", or any path when `directory` is empty, stays
// as it is, for the system to resolve.
std::wstring AnchoredPath(const std::wstring& directory, const std::wstring& path);

// Returns the directory part of a path WidePathOf gave ("." for none).
std::wstring DirectoryOfPath(const std::wstring& path);

// Returns the path of `name` in `directory`.
std::wstring PathInDirectory(const std::wstring& directory, const std::wstring& name);

// Returns the full path of `path` (GetFullPathNameW: drive, working
// directory, "." and ".." applied); `path` itself when it has none.
std::wstring FullPathOf(const std::wstring& path);

// Returns where `path` really leads, every link followed
// (GetFinalPathNameByHandleW); for a missing last component, its
// directory's final path and the name. Empty when even the directory
// cannot be opened.
std::wstring FinalPathOf(const std::wstring& path);

}  // namespace quillet::windows
