#include "support/name_index.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quillet {
namespace {

// Against a std::map fed the same names: the first number given a name
// stays, every name is found, and a name never given is not, through
// the table's growth from its smallest size.
TEST(NameIndex, KeepsTheFirstNumberOfEachNameThroughGrowth) {
  std::vector<std::string> names;
  for (int n = 0; n < 3000; ++n) names.push_back("F" + std::to_string(n % 1700) + ".ZIP");
  names.push_back("");  // a blank catalogued name is a name too
  names.push_back("");
  for (const std::size_t expected : {std::size_t{0}, names.size()}) {
    SCOPED_TRACE(expected);
    NameIndex index(expected);
    std::map<std::string, std::uint64_t> first;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto [at, added] = index.Insert(names[i], i);
      const auto [mapped, mappedAdded] = first.try_emplace(names[i], i);
      EXPECT_EQ(added, mappedAdded) << names[i];
      EXPECT_EQ(*at, mapped->second) << names[i];
    }
    for (const auto& [name, number] : first) {
      const std::uint64_t* found = index.Find(name);
      ASSERT_NE(found, nullptr) << name;
      EXPECT_EQ(*found, number) << name;
    }
    for (const std::string_view absent : {"F1700.ZIP", "f1.zip", "F1.ZI", " "})
      EXPECT_EQ(index.Find(absent), nullptr) << absent;
  }
}

TEST(NameIndex, ANumberChangedThroughInsertIsTheOneFound) {
  NameIndex index(4);
  const std::string name = "GAME.ZIP";
  *index.Insert(name, 7).first = 9;
  EXPECT_FALSE(index.Insert(name, 11).second);
  ASSERT_NE(index.Find(name), nullptr);
  EXPECT_EQ(*index.Find(name), 9u);
}

}  // namespace
}  // namespace quillet
