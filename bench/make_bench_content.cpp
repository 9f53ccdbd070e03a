// Writes the content the whole-process benchmarks (scripts/run-bench,
// scripts/bench-xra) run against, built with the project's own archive and
// table writers.
//
//   make_bench_content [--shape writer|random] OUTDIR CASE...
//
// Shapes (the same cases, file names and sizes in both):
//   writer (the default) the writer's layout: header, namespace block,
//          index, then the payloads; texts made of words with a numbered
//          prefix, payloads of repeated or numbered bytes
//   random the index after the payloads: header, payloads, namespace
//          block, index (the block must end where the index starts);
//          texts of random printable ASCII (0x20 to 0x7E, distinct keys),
//          which no dictionary or repeat shortens; payloads of random bytes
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
//   catalog OUTDIR/catalog/old.xra and new.xra: two compressed tables of
//          65535 tokens and 65535 poses with random texts, drawn apart;
//          OUTDIR/catalog/history/b00.xra to b49.xra: fifty builds of such
//          a table, each with 1% of its rows changed from the one before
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
#include <unordered_set>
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

enum class Shape { writer, random };

std::string_view name_of(Shape shape) {
  return shape == Shape::writer ? "writer" : "random";
}

namespace records = quellmark_dat::records;

// The index of an image written by build_image(), read and rewritten record by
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
  const quellmark_dat::XraHeader& header() const { return header_; }

  void set_header(const quellmark_dat::XraHeader& header) {
    header_ = header;
    records::encode(header, std::span<std::uint8_t, quellmark_dat::XraHeader::kSize>(
                                image_.data(), quellmark_dat::XraHeader::kSize));
  }

  // Where the namespace block starts and the index ends.
  std::uint64_t tables_start() const { return header_.index_offset - header_.metadata_size; }
  std::uint64_t tables_end() const {
    return header_.index_offset + records::index_record_at(header_.entry_count);
  }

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

Bytes build_image(std::vector<XraWriteEntry> entries) {
  auto image = quellmark_dat::build_xra_archive(std::move(entries));
  if (!image) fail(image.error().to_string());
  return std::move(*image);
}

// The writer's image with the namespace block and the index moved behind
// the payloads.
Bytes index_last(Bytes image) {
  ImageIndex before(image);
  const std::uint64_t start = before.tables_start();
  const std::uint64_t end = before.tables_end();
  const auto at = [&](std::uint64_t offset) {
    return image.begin() + static_cast<std::ptrdiff_t>(offset);
  };
  Bytes out;
  out.reserve(image.size());
  out.insert(out.end(), image.begin(), at(start));
  out.insert(out.end(), at(end), image.end());
  out.insert(out.end(), at(start), at(end));

  const std::uint64_t moved = end - start;
  ImageIndex after(out);
  quellmark_dat::XraHeader header = before.header();
  header.index_offset = out.size() - records::index_record_at(header.entry_count);
  after.set_header(header);
  for (std::uint32_t i = 0; i < after.size(); ++i) {
    XraEntry record = after.get(i);
    record.offset -= moved;
    after.set(i, record);
  }
  return out;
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

// The texts and payloads of one shape, from a fixed seed.
class Maker {
public:
  Maker(Shape shape, std::uint32_t seed) : shape_(shape), rng_(seed) {}

  // 20 to 60 bytes: for the writer `unique` (keeps keys distinct) then
  // words; random printable bytes otherwise.
  std::string text(const std::string& unique) { return text(unique, 20 + rng_() % 41); }

  // As text(), and never a text this maker gave out before through key().
  std::string key(const std::string& unique) {
    for (;;) {
      std::string out = text(unique);
      if (keys_.insert(out).second) return out;
    }
  }

  // `size` bytes: `fill` repeated for the writer, random otherwise.
  Bytes payload(std::size_t size, std::uint8_t fill) {
    Bytes out(size, fill);
    if (shape_ == Shape::random) {
      for (auto& byte : out)
        byte = static_cast<std::uint8_t>(rng_());
    }
    return out;
  }

  Bytes build(std::vector<XraWriteEntry> entries) {
    Bytes image = build_image(std::move(entries));
    return shape_ == Shape::writer ? image : index_last(std::move(image));
  }

private:
  std::string text(const std::string& unique, std::size_t length) {
    static constexpr std::string_view kWords[] = {"wave",  "bow",    "the", "soul", "emote",
                                                  "dance", "cheer",  "at",  "you",  "laugh",
                                                  "kneel", "salute", "and", "%s",   "grin"};
    std::string out;
    if (shape_ == Shape::random) {
      out.resize(length);
      for (char& c : out)
        c = static_cast<char>(0x20 + rng_() % 95);
      return out;
    }
    out = unique;
    while (out.size() < length) {
      out += ' ';
      out += kWords[rng_() % std::size(kWords)];
    }
    out.resize(length);
    return out;
  }

  Shape shape_;
  std::mt19937 rng_;
  std::unordered_set<std::string> keys_;
};

// `tokens` tokens over `poses` poses.
ChatPoseTableSource random_table(Shape shape, std::size_t tokens, std::size_t poses,
                                 std::uint32_t seed) {
  Maker maker(shape, seed);
  ChatPoseTableSource table;
  table.id = kTableId;
  std::vector<std::string> pose_names;
  pose_names.reserve(poses);
  for (std::size_t i = 0; i < poses; ++i) {
    pose_names.push_back(maker.key(fmt::format("p{:05}", i)));
    table.emotes.push_back(
        {pose_names.back(), maker.text("You"), maker.text(fmt::format("%s{:05}", i))});
  }
  for (std::size_t i = 0; i < tokens; ++i) {
    table.poses.emplace_back(maker.key(fmt::format("t{:05}", i)), pose_names[(i * 7919) % poses]);
  }
  return table;
}

XraWriteEntry entry(std::string ns, std::uint32_t file_id, Bytes contents, bool compress = false) {
  return {.namespace_ = std::move(ns),
          .file_id = file_id,
          .contents = std::move(contents),
          .compress = compress};
}

void make_small(const fs::path& out, Shape shape) {
  const fs::path dir = out / "small";
  reset_dir(dir);
  Maker maker(shape, 11);
  const ChatPoseTableSource table = random_table(shape, 60, 35, 1);
  std::vector<XraWriteEntry> base;
  base.push_back(entry(kPortal, kTableId, encode(table), true));
  base.push_back(entry(kPortal, 0x0E000001, maker.payload(200, 'b')));
  write_file(dir / "base.xra", maker.build(std::move(base)));

  std::vector<XraWriteEntry> legacy;
  for (const char* ns : {"zuz/legacy", "zuz/notes", "zuz/portal"}) {
    legacy.push_back(entry(ns, 0x0E000010, maker.payload(300, 'l'), true));
  }
  write_file(dir / "legacy.xra", maker.build(std::move(legacy)));

  std::vector<XraWriteEntry> extras;
  extras.push_back(entry("zuz/notes", 1, maker.payload(500, 'n'), true));
  write_file(dir / "extras.xra", maker.build(std::move(extras)));
}

// The table of the deep and ten-entry archives: the example's size.
ChatPoseTableSource deep_table(Shape shape) {
  return random_table(shape, 60, 35, 2);
}

void make_deep(const fs::path& out, Shape shape) {
  constexpr std::uint32_t kEntries = 1'000'000;
  constexpr std::uint64_t kChunk = 4096;
  const fs::path dir = out / "deep";
  reset_dir(dir);
  Maker maker(shape, 12);
  const Bytes table = encode(deep_table(shape));

  // Ids 0, 256, 512, ...: the table's id falls near the far end of the
  // slice, off the first probes of the search.
  std::vector<XraWriteEntry> entries;
  entries.reserve(kEntries);
  for (std::uint32_t i = 0; entries.size() + 1 < kEntries; ++i) {
    entries.push_back(entry(kPortal, i * 256u, {}));
  }
  entries.push_back(entry(kPortal, kTableId, table, true));
  Bytes image = build_image(std::move(entries));

  // Point the empty entries at 4 KiB chunks of a 4 GiB payload area left
  // as a hole, and move the table's stored bytes to its far end. The
  // writer's area follows the whole image; the random shape's follows the
  // header, and the namespace block and the index follow the table.
  ImageIndex index(image);
  const std::uint64_t tables_start = index.tables_start();
  const std::uint64_t tables_end = index.tables_end();
  const std::uint64_t area_start = shape == Shape::writer ? image.size() : tables_start;
  const std::uint64_t area = (area_start + kChunk - 1) / kChunk * kChunk;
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

  File file(dir / "deep.xra");
  file.truncate(far);
  if (shape == Shape::writer) {
    file.pwrite_all(image.data(), tables_end, 0);
  } else {
    const std::uint64_t tables_at = far + stored_size;
    quellmark_dat::XraHeader header = index.header();
    header.index_offset = tables_at + header.metadata_size;
    index.set_header(header);
    file.pwrite_all(image.data(), tables_start, 0);
    file.pwrite_all(image.data() + tables_start, tables_end - tables_start, tables_at);
  }
  file.pwrite_all(stored.data(), stored.size(), far);

  std::vector<XraWriteEntry> ten;
  for (std::uint32_t i = 0; i < 9; ++i)
    ten.push_back(entry(kPortal, i * 256u, maker.payload(kChunk, 'x')));
  ten.push_back(entry(kPortal, kTableId, table, true));
  write_file(dir / "ten.xra", maker.build(std::move(ten)));
}

void make_wide(const fs::path& out, Shape shape, std::uint32_t archives) {
  const fs::path dir = out / fmt::format("wide-{}", archives);
  reset_dir(dir);
  Maker maker(shape, 13);
  const Bytes table = encode(deep_table(shape));
  for (std::uint32_t a = 0; a < archives; ++a) {
    std::vector<XraWriteEntry> entries;
    const std::uint32_t namespaces = 1 + a % 8;
    for (std::uint32_t n = 0; n < namespaces; ++n) {
      const std::string ns = fmt::format("wide/{:04}/{}", a, n);
      entries.push_back(entry(ns, 1, maker.payload(64, 'w')));
      entries.push_back(entry(ns, 2, maker.payload(512, 'w'), true));
    }
    // The table sits in an archive of one namespace with the last name, so
    // it mounts last and the lookup passes every other archive first.
    if (a == archives - 1) {
      entries.clear();
      entries.push_back(entry(kPortal, kTableId, table, true));
    }
    write_file(dir / fmt::format("a{:04}.xra", a), maker.build(std::move(entries)));
  }
}

void make_large(const fs::path& out, Shape shape) {
  const fs::path dir = out / "large";
  reset_dir(dir);
  Maker maker(shape, 14);
  const ChatPoseTableSource source = random_table(shape, 65535, 65535, 3);
  const Bytes table = encode(source);
  std::vector<XraWriteEntry> entries;
  entries.push_back(entry(kPortal, kTableId, table, true));
  Bytes image = maker.build(std::move(entries));
  const ImageIndex index(image);
  const XraEntry table_record = index.get(index.find(kTableId));
  const std::uint64_t stored_at = table_record.offset;
  const std::uint32_t stored_size = table_record.comp_size;
  write_file(dir / "large.xra", image);
  write_file(dir / "table.zst",
             Bytes(image.begin() + static_cast<std::ptrdiff_t>(stored_at),
                   image.begin() + static_cast<std::ptrdiff_t>(stored_at + stored_size)));
  write_file(dir / "table.bin", table);

  // The texts are ASCII in both shapes, so their decoded size is their
  // stored size.
  std::size_t text_bytes = 0;
  for (const auto& [token, pose] : source.poses)
    text_bytes += token.size() + pose.size();
  for (const auto& emote : source.emotes)
    text_bytes += emote.pose.size() + emote.my_emote.size() + emote.other_emote.size();
  const std::string count = fmt::format("{}\n", text_bytes);
  write_file(dir / "text_bytes", Bytes(count.begin(), count.end()));
}

void make_catalog(const fs::path& out, Shape shape) {
  const fs::path dir = out / "catalog";
  reset_dir(dir);
  fs::create_directories(dir / "history");
  Maker maker(shape, 16);
  const auto write_table = [&](const fs::path& path, const ChatPoseTableSource& source) {
    std::vector<XraWriteEntry> entries;
    entries.push_back(entry(kPortal, kTableId, encode(source), true));
    write_file(path, maker.build(std::move(entries)));
  };
  write_table(dir / "old.xra", random_table(shape, 65535, 65535, 3));
  write_table(dir / "new.xra", random_table(shape, 65535, 65535, 4));

  // Each build re-points, rewords and renames a few hundred rows of the
  // one before.
  ChatPoseTableSource build = random_table(shape, 65535, 65535, 5);
  std::mt19937 rng(17);
  for (int b = 0; b < 50; ++b) {
    write_table(dir / "history" / fmt::format("b{:02}.xra", b), build);
    for (int edit = 0; edit < 655; ++edit) {
      const std::size_t row = rng() % 65535;
      switch (edit % 3) {
      case 0:
        build.poses[row].second = build.emotes[rng() % 65535].pose;
        break;
      case 1:
        build.emotes[row].other_emote = maker.text(fmt::format("%s{}-{}", b, edit));
        break;
      default:
        build.poses[row].first = maker.key(fmt::format("t{}-{}", b, edit));
        break;
      }
    }
  }
}

void make_toolbox(const fs::path& out, Shape shape) {
  constexpr std::uint32_t kEntries = 1'000'000;
  const fs::path dir = out / "toolbox";
  reset_dir(dir);
  Maker maker(shape, 15);
  // 16 distinct plain bytes per entry: the writer's the id in hexadecimal
  // and padding, the random shape's random bytes.
  std::vector<XraWriteEntry> entries;
  entries.reserve(kEntries);
  for (std::uint32_t i = 0; i < kEntries; ++i) {
    Bytes contents = maker.payload(16, 0);
    if (shape == Shape::writer) {
      const std::string text = fmt::format("{:08x}-payload", i);
      std::memcpy(contents.data(), text.data(), contents.size());
    }
    entries.push_back(entry("zuz/many", i, std::move(contents)));
  }
  Bytes image = maker.build(std::move(entries));
  write_file(dir / "million.xra", image);

  // Every 1000th entry starts with other bytes; sizes and the index stay.
  const ImageIndex index(image);
  for (std::uint32_t i = 0; i < index.size(); i += 1000) {
    const XraEntry record = index.get(i);
    std::memcpy(image.data() + record.offset, "CHANGED!", 8);
  }
  write_file(dir / "million-changed.xra", image);
}

int usage() {
  std::fputs("usage: make_bench_content [--shape writer|random] OUTDIR "
             "small|deep|wide|large|catalog|toolbox...\n",
             stderr);
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  Shape shape = Shape::writer;
  int first = 1;
  if (argc > 2 && std::string_view(argv[1]) == "--shape") {
    const std::string_view name = argv[2];
    if (name == name_of(Shape::random)) {
      shape = Shape::random;
    } else if (name != name_of(Shape::writer)) {
      std::fprintf(stderr, "make_bench_content: unknown shape %s\n", argv[2]);
      return 2;
    }
    first = 3;
  }
  if (argc - first < 2) return usage();
  try {
    const fs::path out = argv[first];
    for (int i = first + 1; i < argc; ++i) {
      const std::string_view which = argv[i];
      if (which == "small") {
        make_small(out, shape);
      } else if (which == "deep") {
        make_deep(out, shape);
      } else if (which == "wide") {
        for (std::uint32_t n : {500u, 1000u, 2000u})
          make_wide(out, shape, n);
      } else if (which == "large") {
        make_large(out, shape);
      } else if (which == "catalog") {
        make_catalog(out, shape);
      } else if (which == "toolbox") {
        make_toolbox(out, shape);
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
