#include "content_fixture.hpp"
#include "stack/content_mount.hpp"

#include "quellmark_content/resolved_view.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace xra_test {
namespace {

using Key = std::pair<std::string, std::uint64_t>;

// The keys the view walks from (ns, id) on, with the archive serving each;
// from the start without a key.
std::vector<std::pair<Key, std::size_t>> walk(const std::filesystem::path& dir,
                                              const Key* from = nullptr) {
  auto sources = xra::mounted_view(dir);
  EXPECT_TRUE(sources) << sources.error().message();
  quellmark_content::ResolvedView view(std::move(*sources));
  if (from) {
    auto ns = quellmark_dat::ResourceNamespace::new_(from->first);
    EXPECT_TRUE(ns);
    EXPECT_TRUE(view.seek(*ns, from->second));
  }
  std::vector<std::pair<Key, std::size_t>> out;
  for (;;) {
    auto served = view.next();
    EXPECT_TRUE(served);
    if (!served || !*served) return out;
    out.push_back({{std::string((*served)->namespace_->as_str()), (*served)->entry.file_id},
                   (*served)->source});
  }
}

// A walk resumed at any key, held or not, in a namespace some archives
// lack, past the last id or before the first, is the tail of the whole
// walk from that key on, with the same copies served.
TEST(ResolvedViewSeekTest, ResumesWhereTheWholeWalkWouldBe) {
  posecat_test::TempDir dir;
  const std::vector<quellmark_dat::XraWriteEntry> a{
      entry("zuz/a", 1, "a1"), entry("zuz/a", 3, "a3", false, true),
      entry("zuz/a", 0xFFFFFFFF, "last"), entry("zuz/c", 7, "c7")};
  const std::vector<quellmark_dat::XraWriteEntry> b{
      entry("zuz/a", 2, "b2"), entry("zuz/a", 3, "b3"), entry("zuz/b", 5, "b5")};
  // Two archives merge their keys; one alone takes a walk of its own.
  std::filesystem::create_directories(dir / "pair");
  std::filesystem::create_directories(dir / "one");
  write_archive(dir, "pair/a.xra", a);
  write_archive(dir, "pair/b.xra", b);
  write_archive(dir, "one/a.xra", a);
  const std::vector<Key> points{
      {"zuz/a", 0},          {"zuz/a", 2},          {"zuz/a", 3},  {"zuz/a", 4},
      {"zuz/a", 0xFFFFFFFF}, {"zuz/a", 1ull << 32}, {"zuz/aa", 0}, {"zuz/b", 6},
      {"zuz/c", 7},          {"zuz/c", 8},          {"zz", 0},     {"a", 9}};
  for (const char* stack : {"pair", "one"}) {
    const auto whole = walk(dir / stack);
    ASSERT_EQ(whole.size(), std::string(stack) == "pair" ? 6u : 4u);
    for (const Key& from : points) {
      std::vector<std::pair<Key, std::size_t>> tail;
      for (const auto& k : whole) {
        if (k.first >= from) tail.push_back(k);
      }
      EXPECT_EQ(walk(dir / stack, &from), tail) << stack << " " << from.first << " " << from.second;
    }
  }
}

} // namespace
} // namespace xra_test
