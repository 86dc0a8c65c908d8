// Expected<T>: a value or the DOS error number that stands in its place.
//
// The host answers every operation that can fail with an Expected. A host
// never throws and never prints; the layer above decides what a failure
// means (the file layer turns it into the end of the run).
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace quillet {

// A failure as the board's programs know it: a DOS-style error number
// (53 "File not found", 76 "Path not found", ...), with the host's own code
// (errno on POSIX) kept beside it for diagnosis.
struct HostError {
  int number = 0;
  int hostCode = 0;
  // What happened, in words for the sysop ("symbolic link X belongs to
  // user 1000"); empty where the number says it all.
  std::string detail = {};
};

template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::move(value)) {}
  Expected(HostError error) : state_(error) {}

  explicit operator bool() const { return state_.index() == 0; }
  T& operator*() {
    assert(*this);
    return std::get<0>(state_);
  }
  const T& operator*() const {
    assert(*this);
    return std::get<0>(state_);
  }
  T* operator->() { return &**this; }
  const T* operator->() const { return &**this; }
  const HostError& error() const {
    assert(!*this);
    return std::get<1>(state_);
  }

 private:
  std::variant<T, HostError> state_;
};

template <>
class [[nodiscard]] Expected<void> {
 public:
  Expected() = default;
  Expected(HostError error) : error_(error), failed_(true) {}

  explicit operator bool() const { return !failed_; }
  const HostError& error() const {
    assert(failed_);
    return error_;
  }

 private:
  HostError error_;
  bool failed_ = false;
};

}  // namespace quillet
