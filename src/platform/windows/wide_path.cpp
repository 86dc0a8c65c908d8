#include "platform/windows/wide_path.h"

#include "platform/dos_error.h"
#include "platform/dos_name.h"
#include "platform/windows/code_page_437.h"
#include "platform/windows/win32.h"

namespace quillet::windows {

Expected<std::wstring> WidePathOf(std::string_view name) {
  auto parsed = ParseDosName(name);
  if (!parsed) return parsed.error();

  std::wstring path;
  if (parsed->drive != 0) {
    // Windows would say "path not found" for both; DOS tells a missing
    // drive from a missing directory the way the other hosts do.
    const int index = parsed->drive - 'A';
    if ((GetLogicalDrives() & (1UL << index)) == 0)
      return HostError{parsed->rooted ? dos_error::kPathNotFound : dos_error::kDeviceUnavailable};
    path += static_cast<wchar_t>(parsed->drive);
    path += L':';
  }
  if (parsed->rooted) path += L'\\';
  for (std::size_t i = 0; i < parsed->components.size(); ++i) {
    if (i > 0) path += L'\\';
    path += WideFromCodePage437(parsed->components[i]);
  }
  return path;
}

std::wstring DirectoryOfPath(const std::wstring& path) {
  const auto cut = path.find_last_of(L"\\:");
  if (cut == std::wstring::npos) return L".";
  // "C:\NAME" lies in "C:\", "\NAME" in "\", "C:NAME" in "C:".
  if (path[cut] == L':' || cut == 0 || (cut == 2 && path[1] == L':')) return path.substr(0, cut + 1);
  return path.substr(0, cut);
}

std::wstring PathInDirectory(const std::wstring& directory, const std::wstring& name) {
  const wchar_t last = directory.empty() ? L'\\' : directory.back();
  return last == L'\\' || last == L':' ? directory + name : directory + L"\\" + name;
}

}  // namespace quillet::windows
