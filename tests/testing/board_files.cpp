/*
 * Lets tests place and read board files directly by host path, and build a whole board in a host
 * directory. Failed reads and writes throw, so a broken setup stops the test early.
 */
#include "testing/board_files.h"

#include <fstream>
#include <stdexcept>

#include "platform/posix/posix_host.h"

namespace quillet::board {

// Splits at both separators and drops empty components: "\SUB\\X.DAT" becomes root/SUB/X.DAT, and
// a leading separator does not escape `root`. Letter case is kept.
std::filesystem::path HostPath(const std::filesystem::path& root, std::string_view dosName) {
  std::filesystem::path path = root;
  std::string component;
  for (const char c : dosName) {
    if (c == '\\' || c == '/') {
      if (!component.empty()) path /= component;
      component.clear();
    } else {
      component += c;
    }
  }
  if (!component.empty()) path /= component;
  return path;
}

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // One sized read: a stream iterator costs a call per byte.
  Bytes bytes(static_cast<std::size_t>(in.tellg()));
  // The file was opened at its end so that tellg gave the size; reading must start from the
  // beginning.
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

void WriteBoard(const std::filesystem::path& root, const BoardSpec& plan) {
  // Comes first, because the host below uses this directory as its working directory.
  std::filesystem::create_directories(root);
  HostOptions options;
  options.workingDirectory = root.string();
  posix::PosixHost host(std::move(options));
  WriteBoard(host, "", plan);
}

}  // namespace quillet::board
