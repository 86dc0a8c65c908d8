// The files a host has open. A FileId is the index of the file's slot, on
// every host; a closed slot is taken again by the next open. Each slot
// keeps the DOS name and the host path the file was opened by, for the
// sysop's words on a failure.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.h"

namespace quillet {

template <class Handle, class Path>
class OpenFiles {
 public:
  struct Slot {
    Handle handle;
    std::string dosName;
    Path path;
  };

  // `none` is the handle no open file has.
  explicit OpenFiles(Handle none) : none_(none) {}

  FileId Adopt(Slot slot) {
    for (std::size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].handle == none_) {
        slots_[i] = std::move(slot);
        return static_cast<FileId>(i);
      }
    slots_.push_back(std::move(slot));
    return static_cast<FileId>(slots_.size() - 1);
  }

  // The slot of an open file; null for an id that no open gave, or whose
  // file was closed since.
  const Slot* Find(FileId file) const {
    if (file < 0 || static_cast<std::size_t>(file) >= slots_.size()) return nullptr;
    const Slot& slot = slots_[static_cast<std::size_t>(file)];
    return slot.handle == none_ ? nullptr : &slot;
  }

  // The open file's handle; `none` for any other id.
  Handle HandleOf(FileId file) const {
    const Slot* slot = Find(file);
    return slot == nullptr ? none_ : slot->handle;
  }

  // Takes the file out of the table, its slot free for the next open.
  std::optional<Slot> Take(FileId file) {
    if (Find(file) == nullptr) return std::nullopt;
    return std::exchange(slots_[static_cast<std::size_t>(file)], Slot{none_, {}, {}});
  }

  // The handles of the files still open.
  std::vector<Handle> Handles() const {
    std::vector<Handle> open;
    for (const Slot& slot : slots_)
      if (slot.handle != none_) open.push_back(slot.handle);
    return open;
  }

 private:
  std::vector<Slot> slots_;
  Handle none_;
};

}  // namespace quillet
