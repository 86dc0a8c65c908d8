// One file to upload: where it comes from and what it becomes.
#pragma once

#include <string>

namespace quillet {

enum class UploadMode { kCopy, kMove };

struct UploadItem {
  UploadMode mode = UploadMode::kCopy;
  std::string source;            // its DOS name, as given
  std::string baseName;          // its name in the file directory
  std::string shortDescription;  // as the entry holds it
  std::string longDescription;   // as the store holds it, without the closing CR LF
};

}  // namespace quillet
