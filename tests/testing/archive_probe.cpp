// Searches the archive in the file its argument names, in memory, and
// prints the outcome's number and the text found: the description search
// run in a process of its own, for tests that change the process.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "describe/archive_description.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const quillet::ArchiveSearch found = quillet::SearchArchive(
      {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  std::cout << static_cast<int>(found.outcome) << " " << found.text << "\n";
  return 0;
}
