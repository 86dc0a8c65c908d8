// QUILLET_UPLOAD_DIRS: the directories sources may come from, and the
// refusal of a source outside them. The list, the check and the words are
// every host's; each host gives its real paths and its rule of case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_error.h"
#include "platform/expected.h"

namespace quillet {

// The DOS names of the list: split at ';', each trimmed, empty ones
// skipped.
std::vector<std::string_view> UploadDirectoryEntries(std::string_view list);

// Whether the real path `real` lies below the real path of the directory
// `allowed`. `samePrefix(a, b, n)` compares the first n characters of both
// by the host's rule of case.
template <class Path, class SamePrefix>
bool LiesBelow(const Path& real, Path allowed, typename Path::value_type separator,
               const SamePrefix& samePrefix) {
  if (real.empty() || allowed.empty()) return false;
  if (allowed.back() != separator) allowed += separator;
  return real.size() > allowed.size() && samePrefix(real, allowed, allowed.size());
}

// "NAME (PATH) lies outside the upload directories; ...".
std::string OutsideUploadDirectoriesText(std::string_view name, const std::string& shownPath,
                                         std::string_view list);

// Admits the source `name` when the list is empty or the source's real
// path lies below one of its directories' (75 with the refusal's words
// otherwise, the host's `refusedCode` with it). `paths` is the host's:
//   Expected<Path> PathOf(std::string_view dosName);
//   Path RealPathOf(const Path&): every link followed; a missing last
//     component lies where its directory does; empty when even that
//     cannot be resolved;
//   bool SamePrefix(const Path&, const Path&, std::size_t): the rule of case;
//   std::string Shown(const Path&): for a real path;
//   std::string ShownUnresolved(const Path&): for a path with no real one;
//   Path::value_type kSeparator.
template <class Paths>
Expected<void> AdmitUploadSource(std::string_view name, std::string_view list, int refusedCode,
                                 const Paths& paths) {
  if (list.empty()) return {};
  auto path = paths.PathOf(name);
  if (!path) return path.error();
  const auto real = paths.RealPathOf(*path);
  const auto samePrefix = [&](const auto& a, const auto& b, std::size_t n) {
    return paths.SamePrefix(a, b, n);
  };
  for (const std::string_view entry : UploadDirectoryEntries(list)) {
    auto directory = paths.PathOf(entry);
    if (!directory) continue;
    if (LiesBelow(real, paths.RealPathOf(*directory), Paths::kSeparator, samePrefix)) return {};
  }
  return HostError{dos_error::kPathFileAccessError, refusedCode,
                   OutsideUploadDirectoriesText(
                       name, real.empty() ? paths.ShownUnresolved(*path) : paths.Shown(real), list)};
}

}  // namespace quillet
