#include "platform/failure_text.h"

namespace quillet {

std::string MissingDirectoryText(std::string_view name, int levels, const std::string& missing) {
  // The same directory as the DOS name spells it, where it does.
  std::string dosDirectory(name);
  for (int i = 0; i < levels; ++i) {
    const auto cut = dosDirectory.find_last_of("\\/");
    if (cut == std::string::npos) break;
    dosDirectory.resize(cut);
  }
  const std::string shown =
      dosDirectory.empty() || dosDirectory == name ? missing : dosDirectory + " (" + missing + ")";
  return std::string(name) + ": directory " + shown + " does not exist";
}

}  // namespace quillet
