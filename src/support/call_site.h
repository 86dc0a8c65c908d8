// CallSite: the file and line of a call, taken where the call is written.
//
// The same as std::source_location, which not every compiler this project
// builds with provides yet.
#pragma once

#include <cstdint>

namespace quillet {

class CallSite {
 public:
  static constexpr CallSite current(const char* file = __builtin_FILE(),
                                    std::uint_least32_t line = __builtin_LINE()) {
    return CallSite(file, line);
  }
  constexpr const char* file_name() const { return file_; }
  constexpr std::uint_least32_t line() const { return line_; }

 private:
  constexpr CallSite(const char* file, std::uint_least32_t line) : file_(file), line_(line) {}
  const char* file_;
  std::uint_least32_t line_;
};

}  // namespace quillet
