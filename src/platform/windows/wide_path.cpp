/*
 * Turns a DOS name into a path the wide Win32 calls accept, then answers questions about such
 * paths. WidePathOf parses the name, checks its drive and joins the pieces without touching the
 * file itself; AnchoredPath then places the result under a chosen current directory.
 * DirectoryOfPath and PathInDirectory work on text alone, while FullPathOf and FinalPathOf ask the
 * system. The functions share no state, and failures after WidePathOf show as an unchanged or
 * empty path, not as an error.
 */
#include "platform/windows/wide_path.h"

#include "platform/dos_error.h"
#include "platform/dos_name.h"
#include "platform/windows/code_page_437.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/win32.h"

namespace quillet::windows {

Expected<std::wstring> WidePathOf(std::string_view name) {
  auto parsed = ParseDosName(name);
  if (!parsed) return parsed.error();

  std::wstring path;
  if (parsed->drive != 0) {
    // Windows would say "path not found" for both; DOS tells a missing
    // drive from a missing directory the way the other hosts do. A drive
    // the list leaves out but whose root answers is there (wine's list
    // now and then misses a drive that every path reaches).
    const int index = parsed->drive - 'A';
    const wchar_t root[] = {static_cast<wchar_t>(parsed->drive), L':', L'\\', L'\0'};
    // Bit 0 of the mask is A:, so D: gives index 3 and tests bit value 8. The root is asked for
    // only when that bit is clear.
    if ((GetLogicalDrives() & (1UL << index)) == 0 && GetFileAttributesW(root) == INVALID_FILE_ATTRIBUTES) {
      const std::string letter(1, parsed->drive);
      return HostError{parsed->rooted ? dos_error::kPathNotFound : dos_error::kDeviceUnavailable, 0,
                       std::string(name) + ": drive " + letter +
                           ": does not exist; name an existing drive, or map this one (subst, net use)"};
    }
    path += static_cast<wchar_t>(parsed->drive);
    path += L':';
  }
  // An unrooted name gets no backslash after its drive: "C:NAME" is relative to the current
  // directory of C:, "C:\NAME" is not.
  if (parsed->rooted) path += L'\\';
  for (std::size_t i = 0; i < parsed->components.size(); ++i) {
    if (i > 0) path += L'\\';
    path += WideFromCodePage437(parsed->components[i]);
  }
  return path;
}

namespace {

bool HasDrive(const std::wstring& path) { return path.size() >= 2 && path[1] == L':'; }

// "C:" of "C:\DIR", "\\SERVER\SHARE" of "\\SERVER\SHARE\DIR".
std::wstring VolumeOf(const std::wstring& directory) {
  if (HasDrive(directory)) return directory.substr(0, 2);
  if (!directory.starts_with(L"\\\\")) return {};
  // In "\\SERVER\SHARE\DIR" the search from 2 finds 8, the next finds 14, and the first 14
  // characters are the volume.
  const auto server = directory.find(L'\\', 2);
  if (server == std::wstring::npos) return directory;
  const auto share = directory.find(L'\\', server + 1);
  return share == std::wstring::npos ? directory : directory.substr(0, share);
}

// Setting bit 0x20 folds the case of ASCII letters: 'C' (0x43) and 'c' (0x63) both give 0x63.
bool SameDrive(wchar_t a, wchar_t b) { return (a | 0x20) == (b | 0x20); }

}  // namespace

std::wstring AnchoredPath(const std::wstring& directory, const std::wstring& path) {
  if (directory.empty() || path.starts_with(L"\\\\")) return path;
  if (HasDrive(path)) {
    if (path.size() > 2 && path[2] == L'\\') return path;
    if (!HasDrive(directory) || !SameDrive(path[0], directory[0])) return path;
    // With "C:\DIR" as directory, "C:NAME" becomes "C:\DIR\NAME"; a bare "C:" is the directory
    // itself, with no backslash added.
    return path.size() == 2 ? directory : PathInDirectory(directory, path.substr(2));
  }
  if (path.starts_with(L'\\')) {
    const std::wstring volume = VolumeOf(directory);
    return volume.empty() ? path : volume + path;
  }
  return path.empty() ? directory : PathInDirectory(directory, path);
}

std::wstring DirectoryOfPath(const std::wstring& path) {
  const auto cut = path.find_last_of(L"\\:");
  if (cut == std::wstring::npos) return L".";
  // "C:\NAME" lies in "C:\", "\NAME" in "\", "C:NAME" in "C:".
  if (path[cut] == L':' || cut == 0 || (cut == 2 && path[1] == L':')) return path.substr(0, cut + 1);
  return path.substr(0, cut);
}

std::wstring PathInDirectory(const std::wstring& directory, const std::wstring& name) {
  // An empty directory counts as ending in a backslash, so the name comes back alone and back() is
  // not called on an empty string.
  const wchar_t last = directory.empty() ? L'\\' : directory.back();
  return last == L'\\' || last == L':' ? directory + name : directory + L"\\" + name;
}

std::wstring FullPathOf(const std::wstring& path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  // The first call's size counts the closing null, a successful second call's length does not; a
  // length that reaches size means the result no longer fitted.
  if (length == 0 || length >= size) return path;
  full.resize(length);
  return full;
}

namespace {

// The resolved path of an existing file or directory; empty when it cannot
// be opened.
std::wstring FinalPathOfExisting(const std::wstring& path) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory.
  const UniqueHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return {};
  std::wstring resolved(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle.get(), resolved.data(),
                                           static_cast<DWORD>(resolved.size()), FILE_NAME_NORMALIZED);
  if (length >= resolved.size()) {
    resolved.resize(length + 1);
    length = GetFinalPathNameByHandleW(handle.get(), resolved.data(),
                                       static_cast<DWORD>(resolved.size()), FILE_NAME_NORMALIZED);
  }
  if (length == 0 || length >= resolved.size()) return {};
  resolved.resize(length);
  // "\\?\C:\DIR" is "C:\DIR", "\\?\UNC\SERVER" is "\\SERVER".
  if (resolved.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + resolved.substr(8);
  // Tested after the UNC form, which also starts with this prefix and would be left as
  // "UNC\SERVER".
  if (resolved.starts_with(L"\\\\?\\")) return resolved.substr(4);
  return resolved;
}

}  // namespace

std::wstring FinalPathOf(const std::wstring& path) {
  const std::wstring full = FullPathOf(path);
  if (std::wstring resolved = FinalPathOfExisting(full); !resolved.empty()) return resolved;
  const auto cut = full.find_last_of(L'\\');
  if (cut == std::wstring::npos || cut + 1 == full.size()) return {};
  // The backslash stays on: for "C:\NEW" this opens "C:\", whereas "C:" would mean that drive's
  // current directory.
  const std::wstring directory = FinalPathOfExisting(full.substr(0, cut + 1));
  if (directory.empty()) return {};
  return PathInDirectory(directory, full.substr(cut + 1));
}

}  // namespace quillet::windows
