// NameIndex: names to numbers in one table of open addressing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet {

// Names as they are matched (upper-cased) to a number, in one table of
// open addressing: a board's directory may hold 100,000 names, and one
// allocation for them all is much cheaper than one each. The names are
// not copied: they must outlive the table.
class NameIndex {
 public:
  // Room for `expected` names without growing.
  explicit NameIndex(std::size_t expected) {
    std::size_t size = 16;
    while (size < expected * 2) size *= 2;
    slots_.resize(size);
  }

  // The number `key` has; `value` (any but the largest) is given it where
  // it has none. Second: whether it was given now.
  std::pair<std::uint64_t*, bool> Insert(std::string_view key, std::uint64_t value) {
    const std::size_t hash = std::hash<std::string_view>{}(key);
    std::size_t at = At(key, hash);
    if (slots_[at].value != kEmpty) return {&slots_[at].value, false};
    slots_[at] = {key, value, hash};
    if (++used_ * 2 > slots_.size()) {
      Grow();
      at = At(key, hash);
    }
    return {&slots_[at].value, true};
  }

  // The number `key` has; nothing where it has none.
  const std::uint64_t* Find(std::string_view key) const {
    const Slot& slot = slots_[At(key, std::hash<std::string_view>{}(key))];
    return slot.value == kEmpty ? nullptr : &slot.value;
  }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  struct Slot {
    std::string_view key;
    std::uint64_t value = kEmpty;
    std::size_t hash = 0;  // the key's, so that most other keys need no comparing
  };

  // The slot that holds `key`, or the empty one where it would go; the
  // table is never more than half full, so there is always one.
  std::size_t At(std::string_view key, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at].value != kEmpty && (slots_[at].hash != hash || slots_[at].key != key))
      at = (at + 1) & mask;
    return at;
  }

  void Grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old)
      if (slot.value != kEmpty) slots_[At(slot.key, slot.hash)] = slot;
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace quillet
