// The board fuzzer's input: a command tail and the board's files, each as a
// 16-bit little-endian length and its bytes, in the order of kBoardFiles.
// A length of 0xFFFF, or the input running out, leaves that file absent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillet::fuzz {

inline constexpr std::array<const char*, 6> kBoardFiles{
    "MAIN.CFG",          "SYSPATHS.CFG",      "DATA/USERFILE.DAT",
    "DATABASE.CFG",      "DATA/DBSEQ.DAT",    "DATA/STATHIVE.DAT"};

inline constexpr std::uint16_t kAbsent = 0xFFFF;

struct BoardInput {
  std::string commandTail;
  std::array<std::optional<std::vector<std::uint8_t>>, kBoardFiles.size()> files;
};

inline BoardInput ParseBoardInput(std::span<const std::uint8_t> data) {
  BoardInput input;
  std::size_t at = 0;
  auto next = [&]() -> std::optional<std::vector<std::uint8_t>> {
    if (at + 2 > data.size()) return std::nullopt;
    const std::size_t length = data[at] | std::size_t{data[at + 1]} << 8;
    at += 2;
    if (length == kAbsent) return std::nullopt;
    const std::size_t taken = std::min(length, data.size() - at);
    std::vector<std::uint8_t> bytes(data.begin() + at, data.begin() + at + taken);
    at += taken;
    return bytes;
  };
  if (auto tail = next()) input.commandTail.assign(tail->begin(), tail->end());
  for (auto& file : input.files) file = next();
  return input;
}

inline void AppendSection(std::vector<std::uint8_t>& out,
                          const std::optional<std::vector<std::uint8_t>>& bytes) {
  const std::size_t length = bytes ? bytes->size() : kAbsent;
  out.push_back(static_cast<std::uint8_t>(length));
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  if (bytes) out.insert(out.end(), bytes->begin(), bytes->end());
}

}  // namespace quillet::fuzz
