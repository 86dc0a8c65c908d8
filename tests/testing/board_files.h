// Board files by host path, for tests that arrange and inspect a board
// from outside the programs.
#pragma once

#include <filesystem>
#include <string_view>

#include "board/board_builder.h"

namespace quillet::board {

// The host path below `root` of a relative DOS name.
std::filesystem::path HostPath(const std::filesystem::path& root, std::string_view dosName);

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes);
Bytes ReadBytes(const std::filesystem::path& path);

// WriteBoard into the host directory `root`, made when missing.
void WriteBoard(const std::filesystem::path& root, const BoardSpec& plan);

}  // namespace quillet::board
