// UniqueHandle: the one owner of a Win32 file or process handle.
#pragma once

#include <utility>

#include "platform/windows/win32.h"

namespace quillet::windows {

class UniqueHandle {
 public:
  UniqueHandle() = default;
  // Takes `handle`; INVALID_HANDLE_VALUE and null both mean none.
  explicit UniqueHandle(HANDLE handle)
      : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~UniqueHandle() { Close(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.Release();
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  explicit operator bool() const { return handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE Release() { return std::exchange(handle_, nullptr); }
  // Returns false, with GetLastError set, when CloseHandle fails.
  bool Close() {
    if (handle_ == nullptr) return true;
    return CloseHandle(std::exchange(handle_, nullptr)) != 0;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace quillet::windows
