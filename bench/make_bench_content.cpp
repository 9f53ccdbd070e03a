// Writes the content the whole-process benchmarks (scripts/run-bench) run
// posecat against, built with the project's own archive and table writers.
//
//   make_bench_content OUTDIR CASE...
//
// Cases:
//   small  OUTDIR/small/: three small archives, a table of 60 tokens
//   deep   OUTDIR/deep/deep.xra: one namespace of 1,000,000 entries whose
//          payloads lie in a sparse area of 4 GiB, the table among them;
//          OUTDIR/deep/ten.xra: the same table in an archive of ten entries
//   wide   OUTDIR/wide-{500,1000,2000}/: that many archives of 1 to 8
//          namespaces each, one of them holding the table
//   large  OUTDIR/large/large.xra: a compressed table of 65535 tokens and
//          65535 poses, texts of 20 to 60 bytes; OUTDIR/large/table.zst: the
//          same stored bytes as a plain zstd frame; OUTDIR/large/table.bin:
//          the decoded table; OUTDIR/large/text_bytes: the size of all its
//          texts, decoded
//   toolbox OUTDIR/toolbox/million.xra: one namespace of 1,000,000 plain
//          entries of 16 bytes (76 MB); OUTDIR/toolbox/million-changed.xra:
//          the same with every 1000th entry's first 8 bytes changed

#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/file_type/chat_pose_table.hpp"
#include "quellmark_dat/file_type/chat_pose_table_writer.hpp"
#include "quellmark_dat/xra_writer.hpp"
#include "xra_records.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using quellmark_dat::ChatPoseTableSource;
using quellmark_dat::XraEntry;
using quellmark_dat::XraWriteEntry;
using Bytes = std::vector<std::uint8_t>;

const std::string kPortal(quellmark_dat::kChatPoseTableNamespace);
constexpr std::uint32_t kTableId = quellmark_dat::kChatPoseTableFileId;

[[noreturn]] void fail(const std::string& message) {
  throw std::runtime_error(message);
}

namespace records = quellmark_dat::records;

// The index of an image written by build(), read and rewritten record by
// record through the record descriptions.
class ImageIndex {
public:
  explicit ImageIndex(Bytes& image) : image_(image) {
    auto header = records::decode<quellmark_dat::XraHeader>(
        std::span<const std::uint8_t>(image).first(quellmark_dat::XraHeader::kSize));
    if (!header) fail("image without a header");
    header_ = *header;
  }

  std::uint32_t size() const { return header_.entry_count; }

  XraEntry get(std::uint32_t i) const {
    auto entry = records::decode<XraEntry>(bytes(i));
    if (!entry) fail("image with a short index");
    return *entry;
  }

  void set(std::uint32_t i, const XraEntry& entry) { records::encode(entry, bytes(i)); }

  // Position of the record of `file_id`; entries of the benchmarks'
  // archives have distinct ids.
  std::uint32_t find(std::uint32_t file_id) const {
    for (std::uint32_t i = 0; i < size(); ++i) {
      if (get(i).file_id == file_id) return i;
    }
    fail(fmt::format("no entry 0x{:08X} in the image", file_id));
  }

private:
  std::span<std::uint8_t, XraEntry::kSize> bytes(std::uint32_t i) const {
    return std::span<std::uint8_t, XraEntry::kSize>(
        image_.data() + header_.index_offset + records::index_record_at(i), XraEntry::kSize);
  }

  Bytes& image_;
  quellmark_dat::XraHeader header_{};
};

class File {
public:
  explicit File(const fs::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)), path_(path) {
    if (fd_ < 0) fail(fmt::format("cannot create {}: {}", path.string(), std::strerror(errno)));
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }

  void pwrite_all(const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
      const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail(fmt::format("cannot write {}: {}", path_.string(), std::strerror(errno)));
      data += n;
      size -= static_cast<std::size_t>(n);
      offset += static_cast<std::uint64_t>(n);
    }
  }

  void truncate(std::uint64_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      fail(fmt::format("cannot extend {}: {}", path_.string(), std::strerror(errno)));
    }
  }

private:
  int fd_;
  fs::path path_;
};

void write_file(const fs::path& path, const Bytes& bytes) {
  File(path).pwrite_all(bytes.data(), bytes.size(), 0);
}

Bytes build(std::vector<XraWriteEntry> entries) {
  auto image = quellmark_dat::build_xra_archive(std::move(entries));
  if (!image) fail(image.error().to_string());
  return std::move(*image);
}

Bytes encode(const ChatPoseTableSource& table) {
  auto bytes = quellmark_dat::encode_chat_pose_table(table);
  if (!bytes) fail(bytes.error());
  return std::move(*bytes);
}

void reset_dir(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
}

// Text of exactly `length` bytes: `unique` first (keeps keys distinct), then
// words up to the length.
std::string text(std::mt19937& rng, const std::string& unique, std::size_t length) {
  static constexpr std::string_view kWords[] = {"wave",  "bow",    "the", "soul", "emote",
                                                "dance", "cheer",  "at",  "you",  "laugh",
                                                "kneel", "salute", "and", "%s",   "grin"};
  std::string out = unique;
  while (out.size() < length) {
    out += ' ';
    out += kWords[rng() % std::size(kWords)];
  }
  out.resize(length);
  return out;
}

// `tokens` tokens over `poses` poses, each text 20 to 60 bytes long.
ChatPoseTableSource random_table(std::size_t tokens, std::size_t poses, std::uint32_t seed) {
  std::mt19937 rng(seed);
  const auto length = [&] { return 20 + rng() % 41; };
  ChatPoseTableSource table;
  table.id = kTableId;
  std::vector<std::string> pose_names;
  pose_names.reserve(poses);
  for (std::size_t i = 0; i < poses; ++i) {
    pose_names.push_back(text(rng, fmt::format("p{:05}", i), length()));
    table.emotes.push_back({pose_names.back(), text(rng, "You", length()),
                            text(rng, fmt::format("%s{:05}", i), length())});
  }
  for (std::size_t i = 0; i < tokens; ++i) {
    table.poses.emplace_back(text(rng, fmt::format("t{:05}", i), length()),
                             pose_names[(i * 7919) % poses]);
  }
  return table;
}

XraWriteEntry entry(std::string ns, std::uint32_t file_id, Bytes contents, bool compress = false) {
  return {.namespace_ = std::move(ns),
          .file_id = file_id,
          .contents = std::move(contents),
          .compress = compress};
}

void make_small(const fs::path& out) {
  const fs::path dir = out / "small";
  reset_dir(dir);
  const ChatPoseTableSource table = random_table(60, 35, 1);
  std::vector<XraWriteEntry> base;
  base.push_back(entry(kPortal, kTableId, encode(table), true));
  base.push_back(entry(kPortal, 0x0E000001, Bytes(200, 'b')));
  write_file(dir / "base.xra", build(std::move(base)));

  std::vector<XraWriteEntry> legacy;
  for (const char* ns : {"zuz/legacy", "zuz/notes", "zuz/portal"}) {
    legacy.push_back(entry(ns, 0x0E000010, Bytes(300, 'l'), true));
  }
  write_file(dir / "legacy.xra", build(std::move(legacy)));

  std::vector<XraWriteEntry> extras;
  extras.push_back(entry("zuz/notes", 1, Bytes(500, 'n'), true));
  write_file(dir / "extras.xra", build(std::move(extras)));
}

// The table of the deep and ten-entry archives: the example's size.
ChatPoseTableSource deep_table() {
  return random_table(60, 35, 2);
}

void make_deep(const fs::path& out) {
  constexpr std::uint32_t kEntries = 1'000'000;
  constexpr std::uint64_t kChunk = 4096;
  const fs::path dir = out / "deep";
  reset_dir(dir);
  const Bytes table = encode(deep_table());

  // Ids 0, 256, 512, ...: the table's id falls near the far end of the
  // slice, off the first probes of the search.
  std::vector<XraWriteEntry> entries;
  entries.reserve(kEntries);
  for (std::uint32_t i = 0; entries.size() + 1 < kEntries; ++i) {
    entries.push_back(entry(kPortal, i * 256u, {}));
  }
  entries.push_back(entry(kPortal, kTableId, table, true));
  Bytes image = build(std::move(entries));

  // Point the empty entries at 4 KiB chunks of a 4 GiB payload area left
  // as a hole, and move the table's stored bytes to its far end.
  const std::uint64_t area = (image.size() + kChunk - 1) / kChunk * kChunk;
  ImageIndex index(image);
  const std::uint32_t count = index.size();
  for (std::uint32_t i = 0; i < count; ++i) {
    XraEntry record = index.get(i);
    if (record.file_id == kTableId) continue;
    record.offset = area + std::uint64_t{i} * kChunk;
    record.size = kChunk;
    record.comp_size = kChunk;
    index.set(i, record);
  }
  const std::uint32_t table_at = index.find(kTableId);
  XraEntry table_record = index.get(table_at);
  const std::uint64_t stored_at = table_record.offset;
  const std::uint32_t stored_size = table_record.comp_size;
  const Bytes stored(image.begin() + static_cast<std::ptrdiff_t>(stored_at),
                     image.begin() + static_cast<std::ptrdiff_t>(stored_at + stored_size));
  const std::uint64_t far = area + std::uint64_t{count} * kChunk;
  table_record.offset = far;
  index.set(table_at, table_record);
  image.resize(stored_at);

  File file(dir / "deep.xra");
  file.pwrite_all(image.data(), image.size(), 0);
  file.truncate(far);
  file.pwrite_all(stored.data(), stored.size(), far);

  std::vector<XraWriteEntry> ten;
  for (std::uint32_t i = 0; i < 9; ++i)
    ten.push_back(entry(kPortal, i * 256u, Bytes(kChunk, 'x')));
  ten.push_back(entry(kPortal, kTableId, table, true));
  write_file(dir / "ten.xra", build(std::move(ten)));
}

void make_wide(const fs::path& out, std::uint32_t archives) {
  const fs::path dir = out / fmt::format("wide-{}", archives);
  reset_dir(dir);
  const Bytes table = encode(deep_table());
  for (std::uint32_t a = 0; a < archives; ++a) {
    std::vector<XraWriteEntry> entries;
    const std::uint32_t namespaces = 1 + a % 8;
    for (std::uint32_t n = 0; n < namespaces; ++n) {
      const std::string ns = fmt::format("wide/{:04}/{}", a, n);
      entries.push_back(entry(ns, 1, Bytes(64, 'w')));
      entries.push_back(entry(ns, 2, Bytes(512, 'w'), true));
    }
    // The table sits in an archive of one namespace with the last name, so
    // it mounts last and the lookup passes every other archive first.
    if (a == archives - 1) {
      entries.clear();
      entries.push_back(entry(kPortal, kTableId, table, true));
    }
    write_file(dir / fmt::format("a{:04}.xra", a), build(std::move(entries)));
  }
}

void make_large(const fs::path& out) {
  const fs::path dir = out / "large";
  reset_dir(dir);
  const ChatPoseTableSource source = random_table(65535, 65535, 3);
  const Bytes table = encode(source);
  std::vector<XraWriteEntry> entries;
  entries.push_back(entry(kPortal, kTableId, table, true));
  Bytes image = build(std::move(entries));
  const ImageIndex index(image);
  const XraEntry table_record = index.get(index.find(kTableId));
  const std::uint64_t stored_at = table_record.offset;
  const std::uint32_t stored_size = table_record.comp_size;
  write_file(dir / "large.xra", image);
  write_file(dir / "table.zst",
             Bytes(image.begin() + static_cast<std::ptrdiff_t>(stored_at),
                   image.begin() + static_cast<std::ptrdiff_t>(stored_at + stored_size)));
  write_file(dir / "table.bin", table);

  // The texts are ASCII, so their decoded size is their stored size.
  std::size_t text_bytes = 0;
  for (const auto& [token, pose] : source.poses)
    text_bytes += token.size() + pose.size();
  for (const auto& emote : source.emotes)
    text_bytes += emote.pose.size() + emote.my_emote.size() + emote.other_emote.size();
  const std::string count = fmt::format("{}\n", text_bytes);
  write_file(dir / "text_bytes", Bytes(count.begin(), count.end()));
}

void make_toolbox(const fs::path& out) {
  constexpr std::uint32_t kEntries = 1'000'000;
  const fs::path dir = out / "toolbox";
  reset_dir(dir);
  // 16 distinct plain bytes per entry: the id in hexadecimal and padding.
  std::vector<XraWriteEntry> entries;
  entries.reserve(kEntries);
  for (std::uint32_t i = 0; i < kEntries; ++i) {
    const std::string text = fmt::format("{:08x}-payload", i);
    entries.push_back(entry("zuz/many", i, Bytes(text.begin(), text.begin() + 16)));
  }
  Bytes image = build(std::move(entries));
  write_file(dir / "million.xra", image);

  // Every 1000th entry starts with other bytes; sizes and the index stay.
  const ImageIndex index(image);
  for (std::uint32_t i = 0; i < index.size(); i += 1000) {
    const XraEntry record = index.get(i);
    std::memcpy(image.data() + record.offset, "CHANGED!", 8);
  }
  write_file(dir / "million-changed.xra", image);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: make_bench_content OUTDIR small|deep|wide|large|toolbox...\n", stderr);
    return 2;
  }
  try {
    const fs::path out = argv[1];
    for (int i = 2; i < argc; ++i) {
      const std::string_view which = argv[i];
      if (which == "small") {
        make_small(out);
      } else if (which == "deep") {
        make_deep(out);
      } else if (which == "wide") {
        for (std::uint32_t n : {500u, 1000u, 2000u})
          make_wide(out, n);
      } else if (which == "large") {
        make_large(out);
      } else if (which == "toolbox") {
        make_toolbox(out);
      } else {
        std::fprintf(stderr, "make_bench_content: unknown case %s\n", argv[i]);
        return 2;
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_bench_content: %s\n", error.what());
    return 1;
  }
  return 0;
}
