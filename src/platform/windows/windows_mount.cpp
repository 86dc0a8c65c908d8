// WindowsHost's description of the volume that holds a name: its root,
// its file system and whether the drive is remote.
#include "platform/dos_error.h"
#include "platform/windows/code_page_437.h"
#include "platform/windows/last_error_map.h"
#include "platform/windows/wide_path.h"
#include "platform/windows/win32.h"
#include "platform/windows/windows_host.h"

namespace quillet::windows {

Expected<MountDescription> WindowsHost::DescribeMount(std::string_view name) {
  auto path = PathOf(name);
  if (!path) return path.error();
  // GetVolumePathNameW can succeed for a path that does not exist, so the name is looked up first:
  // a missing one fails here instead of being given a volume.
  if (GetFileAttributesW(path->c_str()) == INVALID_FILE_ATTRIBUTES) {
    // The error code is taken before any other call can replace it.
    const DWORD error = GetLastError();
    return Explain(DosErrorFor(Operation::kOpen, error), error, name, *path);
  }
  wchar_t root[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(path->c_str(), root, MAX_PATH)) {
    const DWORD error = GetLastError();
    return Explain(DosErrorFor(Operation::kOpen, error), error, name, *path);
  }
  MountDescription mount;
  mount.mountPoint = CodePage437FromWide(root);
  mount.remote = GetDriveTypeW(root) == DRIVE_REMOTE;
  wchar_t fileSystem[MAX_PATH + 1] = {};
  DWORD flags = 0;
  // A volume that does not tell its file system is no failure: type keeps its default, and the
  // mount point and the remote flag are still returned.
  if (GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, fileSystem, MAX_PATH))
    mount.type = CodePage437FromWide(fileSystem);
  return mount;
}

}  // namespace quillet::windows
