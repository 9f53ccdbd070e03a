#include "file_type/flat_text_map.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace quellmark_dat::detail {
namespace {

using Map = FlatTextMap<std::size_t>;

// Keys in insertion order, for the shapes that take the map's different
// paths: already in order, reversed, sharing all eight prefix bytes,
// differing only in the last prefix bit, repeated, and random.
struct Shape {
  const char* name;
  std::vector<std::string> keys;
};

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  const auto numbered = [](const std::string& start, std::size_t n) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) {
      std::string digits = std::to_string(i);
      keys.push_back(start + std::string(5 - digits.size(), '0') + digits);
    }
    return keys;
  };
  out.push_back({"ascending", numbered("k", 5000)});
  auto descending = numbered("k", 5000);
  std::reverse(descending.begin(), descending.end());
  out.push_back({"descending", descending});
  auto repeat_at_end = numbered("k", 300);
  repeat_at_end.push_back("k00000");
  out.push_back({"ascending, then its first key again", repeat_at_end});
  out.push_back({"one shared prefix of eight bytes", numbered("shared-b", 3000)});
  std::vector<std::string> last_bit;
  for (char c : {'b', 'a', 'c'})
    last_bit.push_back(std::string("1234567") + c);
  out.push_back({"prefixes differing in their low bits", last_bit});
  out.push_back({"one key, many times", std::vector<std::string>(50, "again")});
  std::vector<std::string> random;
  std::mt19937 rng(3);
  for (int i = 0; i < 20000; ++i) {
    std::string key(rng() % 13, '\0');
    for (char& c : key)
      c = static_cast<char>(rng() % 3 == 0 ? rng() % 256 : 'a' + rng() % 3);
    random.push_back(key);
  }
  out.push_back({"random bytes, lengths 0 to 12", random});
  out.push_back({"empty", {}});
  return out;
}

// Against std::map, whose order is the same byte order: every pair in order,
// the last insertion of a key winning, each key found where it stands, and
// keys the map does not hold not found.
TEST(FlatTextMapTest, OrdersFindsAndKeepsTheLastLikeAnOrderedMap) {
  for (const Shape& shape : shapes()) {
    Map map(shape.keys.size());
    std::map<std::string, std::size_t> expected;
    for (std::size_t i = 0; i < shape.keys.size(); ++i) {
      map.insert(shape.keys[i], i);
      expected[shape.keys[i]] = i;
    }
    map.sort();
    ASSERT_EQ(map.size(), expected.size()) << shape.name;
    std::size_t position = 0;
    for (const auto& [key, value] : expected) {
      EXPECT_EQ(map[position].key(), key) << shape.name;
      EXPECT_EQ(map[position].value, value) << shape.name;
      // A copy, so the bytes are compared, not the addresses.
      EXPECT_EQ(map.find(std::string(key)), position) << shape.name << ": " << key;
      // Same prefix, one byte longer; and one byte shorter.
      for (const std::string& near : {key + '\0', key.substr(0, key.size() - !key.empty())}) {
        if (!expected.contains(near)) {
          EXPECT_EQ(map.find(near), map.npos) << shape.name << ": " << key;
        }
      }
      ++position;
    }
    for (const char* absent : {"", "zzzzzzzzzz", "\xFF", "k", "shared-b0000"}) {
      if (!expected.contains(absent)) {
        EXPECT_EQ(map.find(absent), map.npos) << shape.name;
      }
    }
  }
}

TEST(FlatTextMapTest, DefaultMapFindsNothing) {
  const Map map;
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.find(""), map.npos);
  EXPECT_EQ(map.find("key"), map.npos);
}

} // namespace
} // namespace quellmark_dat::detail
