/*
 * Finds a free name for a temporary file and keeps it until a rename commits the file or a
 * rollback removes it. The stored name carries the whole state: while it is not empty, there is a
 * file to remove. Commit therefore clears it only after the rename has succeeded.
 */
#include "platform/temporary_file.h"

#include <utility>

namespace quillet {

std::string TemporaryFileName(unsigned long process, int attempt) {
  return ".quillet-" + std::to_string(process) + "-" + std::to_string(attempt) + ".tmp";
}

TemporaryFile::TemporaryFile(unsigned long process, Remove remove)
    : process_(process), remove_(std::move(remove)) {}

int TemporaryFile::Name(const Make& make) {
  int error = 0;
  for (int attempt = 0; attempt < kTemporaryFileAttempts; ++attempt) {
    const std::string name = TemporaryFileName(process_, attempt);
    const NameTry tried = make(name);
    if (tried.result == NameTry::kMade) {
      name_ = name;
      return 0;
    }
    error = tried.error;
    // Only a taken name leads to another try.
    if (tried.result == NameTry::kFailed) break;
  }
  return error;
}

int TemporaryFile::Commit(const Rename& rename) {
  if (const int error = rename(name_); error != 0) return error;
  name_.clear();
  return 0;
}

int TemporaryFile::CommitUnnamed(const std::function<int()>& linkAsTarget, const Make& make,
                                 const Rename& rename) {
  if (linkAsTarget() == 0) return 0;
  if (const int error = Name(make); error != 0) return error;
  return Commit(rename);
}

void TemporaryFile::RollBack() {
  if (name_.empty()) return;
  // The name is emptied before the call, so a later RollBack, such as the destructor's, does
  // nothing.
  remove_(std::exchange(name_, {}));
}

}  // namespace quillet
