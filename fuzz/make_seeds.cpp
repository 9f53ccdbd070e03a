// Writes the seed corpus of every fuzz target with the project's own
// writers: make_seeds OUT_DIR creates OUT_DIR/<target>/<seed> files.
#include "quellmark_dat/file_type/chat_pose_table.hpp"
#include "quellmark_dat/file_type/chat_pose_table_writer.hpp"
#include "quellmark_dat/xra_writer.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quellmark_dat::ChatPoseTableSource;
using quellmark_dat::XraWriteEntry;
using Bytes = std::vector<std::uint8_t>;

// Binary mode keeps each byte as given, and truncation replaces a seed left by an earlier run. If
// the open fails, the stream is already in a failed state, so the write does nothing and the
// result is false.
bool write_seed(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Taking a view lets a caller pass bytes beyond a NUL by giving the length, as the "trailing-data"
// label does; a bare literal would end at its first NUL.
Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// Order matters here: main takes the table at index 2 as the contents for the archives, so new
// sources belong after "catalog".
std::vector<std::pair<std::string, Bytes>> chat_pose_tables() {
  std::vector<std::pair<std::string, ChatPoseTableSource>> sources;
  sources.push_back({"empty", {}});
  sources.push_back({"one-pose", {7, {{"wave", "greet"}}, {}}});
  // "orphan" names the pose "none", which no emote has, so this table also covers a token without
  // a link.
  sources.push_back({"catalog",
                     {0x0E000007,
                      {{"wave", "greet"}, {"bow", "bow"}, {"dance", "dance"}, {"orphan", "none"}},
                      {{"greet", "You wave.", "%s waves at you."},
                       {"bow", "You bow deeply.", "%s bows."},
                       {"dance", "", "%s dances."}}}});
  // The literals are split after "\xBF" because a hex escape takes every hex digit that follows:
  // "\xBFcaf" would be read as one oversized escape.
  sources.push_back({"encodings",
                     {1,
                      {{"caf\xE9", "\xEF\xBB\xBF"
                                   "caf\xC3\xA9"},
                       {"\xFF\xFE"
                        "A\0",
                        "\xFE\xFF\0B"},
                       {"\x93", "\xEF\xBB\xBF"}},
                      {{"\xEF\xBB\xBF"
                        "caf\xC3\xA9",
                        "\xFF\xFE\x00\xD8", "\xEF\xBB\xBF\xC3"}}}});
  sources.push_back(
      {"duplicates", {2, {{"wave", "a"}, {"wave", "b"}}, {{"a", "1", "2"}, {"a", "3", "4"}}}});

  std::vector<std::pair<std::string, Bytes>> out;
  for (const auto& [name, source] : sources) {
    auto bytes = quellmark_dat::encode_chat_pose_table(source);
    if (!bytes) {
      std::fprintf(stderr, "make_seeds: %s: %s\n", name.c_str(), bytes.error().c_str());
      continue;
    }
    out.emplace_back(name, std::move(*bytes));
  }
  return out;
}

std::vector<std::pair<std::string, std::vector<XraWriteEntry>>> archives(const Bytes& table) {
  const std::string portal(quellmark_dat::kChatPoseTableNamespace);
  const std::uint32_t table_id = quellmark_dat::kChatPoseTableFileId;
  std::vector<std::pair<std::string, std::vector<XraWriteEntry>>> out;
  out.push_back({"empty", {}});
  out.push_back({"plain", {{portal, table_id, 0, table}}});
  out.push_back({"compressed", {{portal, table_id, 0, table, true}}});
  out.push_back({"fallback", {{portal, table_id, 0, table, false, true}}});
  out.push_back({"empty-contents", {{portal, 1, 0, {}}, {portal, 2, 0, {}, true}}});
  // The ids 1, 5 and 9 leave gaps, so the neighbour probes in exercise_span miss as well as hit: 5
  // also tries 4 and 6. At the ends, 0xFFFFFFFF + 1 wraps to 0 and 0 - 1 wraps to 0xFFFFFFFF.
  std::vector<XraWriteEntry> several = {
      {"zuz", 1, 0, text("first")},
      {"zuz", 5, 0, text("second"), true},
      {"zuz", 9, 0, text("third"), false, true},
      {portal, 0x0E000001, 3, text("other")},
      {portal, table_id, 0, table, true},
      {"aaa", 0xFFFFFFFF, 0, text("last id")},
      {std::string(32, 'n'), 0, 0, text("full label")},
      {"caf\xC3\xA9", 42, 0, Bytes(300, 0x41), true, false, 19},
  };
  out.push_back({"namespaces", several});
  return out;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds OUT_DIR\n");
    return 2;
  }
  const fs::path root = argv[1];
  for (const char* target : {"archive", "chat_pose_table", "resource_namespace", "content"}) {
    // This must come before any write_seed call, since an ofstream does not create directories.
    // Existing ones are accepted; a failure throws.
    fs::create_directories(root / target);
  }

  bool ok = true;
  const auto tables = chat_pose_tables();
  // The &= still runs write_seed after an earlier failure, where a short-circuiting && would skip
  // the remaining seeds.
  for (const auto& [name, bytes] : tables)
    ok &= write_seed(root / "chat_pose_table", name, bytes);

  // The two branches differ in value category, so the result is a temporary copy, which the
  // reference keeps alive until main returns.
  const Bytes& table = tables.size() > 2 ? tables[2].second : Bytes{};
  for (auto& [name, entries] : archives(table)) {
    auto image = quellmark_dat::build_xra_archive(entries);
    if (!image) {
      std::fprintf(stderr, "make_seeds: %s: %s\n", name.c_str(), image.error().to_string().c_str());
      ok = false;
      continue;
    }
    ok &= write_seed(root / "archive", name, *image);
    ok &= write_seed(root / "content", name, *image);
  }

  // "full" fills all 32 bytes and leaves no room for a NUL. In "bad-utf8", 0x28 cannot continue
  // the sequence 0xC3 opens; "incomplete-utf8" stops one byte short of the three that 0xE2
  // announces.
  const std::vector<std::pair<std::string, Bytes>> labels = {
      {"portal", text("zuz/portal")},
      {"full", Bytes(32, 'n')},
      {"trailing-data", text(std::string_view("abc\0x", 5))},
      {"bad-utf8", {0xC3, 0x28}},
      {"incomplete-utf8", {0x61, 0xE2, 0x82}},
      {"multibyte", text("caf\xC3\xA9/\xE2\x82\xAC")},
  };
  for (const auto& [name, bytes] : labels)
    ok &= write_seed(root / "resource_namespace", name, bytes);

  return ok ? 0 : 1;
}
