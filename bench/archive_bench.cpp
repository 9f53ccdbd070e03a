// Archive lookups and entry reads against a file on disk, next to zstd's own
// decompression of the same data as a floor.

#include "quellmark_dat/archive.hpp"
#include "quellmark_dat/xra_writer.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <zstd.h>

namespace {

using quellmark_dat::XraReader;

constexpr std::uint32_t kEntries = 1'000'000;
constexpr std::string_view kBigNs = "bench/big";
constexpr std::string_view kManyNs = "bench/many";
constexpr std::uint32_t kBigId = 0x0E000007;

// About 1 MiB of word salad: compresses roughly like game text tables.
std::vector<std::uint8_t> text_like(std::size_t size) {
  static constexpr const char* kWords[] = {"wave ",  "bow ",   "the ",    "soul ",
                                           "emote ", "dance ", "portal ", "and ",
                                           "cheer ", "laugh ", "at ",     "you "};
  // A fixed seed and plain remainders, with no library distribution, give the same bytes on every
  // run, so timings and the compression ratio stay comparable.
  std::mt19937 rng(12345);
  std::vector<std::uint8_t> out;
  out.reserve(size);
  while (out.size() < size) {
    const char* w = kWords[rng() % std::size(kWords)];
    // The size is tested for each character, so the result has exactly the requested length and
    // the last word may be cut short.
    for (; *w && out.size() < size; ++w)
      out.push_back(static_cast<std::uint8_t>(*w));
    if (rng() % 8 == 0 && out.size() < size)
      out.push_back(static_cast<std::uint8_t>('0' + rng() % 10));
  }
  return out;
}

// Holds what the benchmarks share. The constructor works in a fixed order: make the contents,
// build the image in memory, write it to disk, open it, then copy out the compressed entry. The
// object owns the temporary file and removes it when destroyed.
struct Fixture {
  std::filesystem::path path;
  std::vector<std::uint8_t> big;
  // The big entry as stored in the archive, still compressed; input for the benchmark that calls
  // zstd directly.
  std::vector<std::uint8_t> big_frame;
  std::unique_ptr<XraReader> reader;
  double build_seconds = 0;

  Fixture() {
    big = text_like(1 << 20);
    std::vector<quellmark_dat::XraWriteEntry> entries;
    entries.reserve(kEntries + 1);
    // Odd ids, so even ids make misses spread over the whole range.
    for (std::uint32_t i = 0; i < kEntries; ++i) {
      // Ids run from 1 to 1,999,999 in steps of two. The contents are four bytes each, so reading
      // one costs little beyond finding it.
      entries.push_back({.namespace_ = std::string(kManyNs),
                         .file_id = 2 * i + 1,
                         .contents = {static_cast<std::uint8_t>(i), 1, 2, 3}});
    }
    entries.push_back({.namespace_ = std::string(kBigNs),
                       .file_id = kBigId,
                       .contents = big,
                       .compress = true,
                       .level = 3});
    // The clock covers only build_xra_archive, including compression of the big entry, and neither
    // the filling of the vector nor the write to disk.
    const auto start = std::chrono::steady_clock::now();
    auto image = quellmark_dat::build_xra_archive(std::move(entries));
    build_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!image) throw std::runtime_error(image.error().to_string());

    std::string name = (std::filesystem::temp_directory_path() / "archive-bench-XXXXXX").string();
    // mkstemp replaces the X's in place, so it needs the string's own buffer, and it creates the
    // file. The descriptor is not used further; the stream below reopens the file by name.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    path = name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // reader opens the file. A named stream would have to be closed first.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image->data()),
               static_cast<std::streamsize>(image->size()));

    auto opened = XraReader::open(path);
    if (!opened) throw std::runtime_error(opened.error().to_string());
    reader = std::make_unique<XraReader>(std::move(*opened));
    auto entry = reader->find_entry_in_namespace(kBigNs, kBigId);
    auto stored = reader->read_stored_bytes(*entry);
    if (!stored) throw std::runtime_error("cannot read the compressed entry");
    big_frame.assign(stored->span().begin(), stored->span().end());
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

// Built on the first call and shared by all benchmarks after that. Callers fetch what they need
// before their timed loop, so that the build is not counted there.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// 4096 is a power of two, which lets callers wrap their index with & 4095. A draw of 5 gives 11
// for a hit, the id of entry 5, and 10 for a miss, which lies between two stored ids.
std::vector<std::uint32_t> random_ids(bool hits) {
  std::mt19937 rng(7);
  std::vector<std::uint32_t> ids(4096);
  for (auto& id : ids)
    id = 2 * static_cast<std::uint32_t>(rng() % kEntries) + (hits ? 1 : 0);
  return ids;
}

void BM_BuildArchive1M(benchmark::State& state) {
  // Nothing is built here: the loop reports the time the fixture measured. One iteration is
  // enough, as more would repeat the same number.
  for (auto _ : state)
    state.SetIterationTime(fixture().build_seconds);
  state.counters["entries"] = kEntries + 1;
}
BENCHMARK(BM_BuildArchive1M)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void lookup(benchmark::State& state, bool hits) {
  const XraReader& reader = *fixture().reader;
  const auto ids = random_ids(hits);
  std::size_t i = 0;
  for (auto _ : state) {
    auto entry = reader.find_entry_in_namespace(kManyNs, ids[i++ & 4095]);
    // Guards the measurement: if a miss were found or a hit not, the benchmark would be timing the
    // wrong path.
    if (entry.has_value() != hits) state.SkipWithError("unexpected lookup result");
    benchmark::DoNotOptimize(entry);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_LookupHit1M(benchmark::State& state) {
  lookup(state, true);
}
void BM_LookupMiss1M(benchmark::State& state) {
  lookup(state, false);
}
BENCHMARK(BM_LookupHit1M);
BENCHMARK(BM_LookupMiss1M);

void BM_GetSmallFile1M(benchmark::State& state) {
  const XraReader& reader = *fixture().reader;
  // The seed is fixed, so these are the same ids as in the hit lookup and the two timings can be
  // set side by side.
  const auto ids = random_ids(true);
  std::size_t i = 0;
  for (auto _ : state) {
    auto bytes = reader.get_file_by_key({kManyNs, ids[i++ & 4095]});
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_GetSmallFile1M);

void BM_ReadCompressed1MiB(benchmark::State& state) {
  const XraReader& reader = *fixture().reader;
  for (auto _ : state) {
    auto bytes = reader.get_file_by_key({kBigNs, kBigId});
    if (!bytes || bytes->size() != fixture().big.size()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(bytes);
  }
  // Counts decompressed bytes, as the direct zstd benchmark does, so the two throughputs compare
  // directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().big.size()));
  // Original size over stored size: 4 would mean the entry takes a quarter of its space.
  state.counters["ratio"] =
      static_cast<double>(fixture().big.size()) / static_cast<double>(fixture().big_frame.size());
}
BENCHMARK(BM_ReadCompressed1MiB)->Unit(benchmark::kMicrosecond);

// zstd alone: one context, the compressed bytes already in memory, the output
// buffer either reused or taken from malloc each time, as the reader does.
void BM_ZstdDirect1MiB(benchmark::State& state) {
  const bool fresh = state.range(0) != 0;
  const auto& frame = fixture().big_frame;
  const std::size_t size = fixture().big.size();
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  // The vector fills its memory with zeros, so its pages are already in use before timing starts;
  // a block from malloc may have to pay for them inside the loop.
  std::vector<std::uint8_t> reused(size);
  for (auto _ : state) {
    std::uint8_t* out = fresh ? static_cast<std::uint8_t*>(std::malloc(size)) : reused.data();
    const std::size_t n = ZSTD_decompressDCtx(ctx, out, size, frame.data(), frame.size());
    // Also catches errors, because zstd returns its error codes as very large sizes.
    if (n != size) state.SkipWithError("zstd failed");
    benchmark::DoNotOptimize(out);
    if (fresh) std::free(out);
  }
  ZSTD_freeDCtx(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ZstdDirect1MiB)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"malloc_each"})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
