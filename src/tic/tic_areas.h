// The areas file: which database each file echo goes to, and the links
// the board takes files from.
//
//   # comment
//   NODELIST  NODES
//   LINK 2:5020/1 SECRET
//
// Tags, addresses and passwords compare in any case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

struct TicLink {
  std::string address;
  std::string password;  // empty: the link's TICs are not held to one
};

struct TicAreas {
  std::vector<std::pair<std::string, std::string>> areas;  // tag, database
  std::vector<TicLink> links;

  // The database of the echo `tag`, or nothing.
  std::optional<std::string> DatabaseOf(std::string_view tag) const;
  // The link of `address`, or nothing.
  const TicLink* LinkOf(std::string_view address) const;
};

struct TicAreasReading {
  TicAreas areas;
  std::string wrong;  // "line 3: ..." where a line is not understood
};

TicAreasReading ReadTicAreas(std::string_view text);

}  // namespace quillet
