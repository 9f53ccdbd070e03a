// Chat pose table decoding and its text decode, next to a floor that only
// copies each string into a std::string without decoding.

#include "quellmark_dat/file_type/chat_pose_table.hpp"
#include "quellmark_dat/file_type/chat_pose_table_writer.hpp"
#include "quellmark_dat/text_decode.hpp"

#include <benchmark/benchmark.h>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using quellmark_dat::ChatPoseTable;
using quellmark_dat::ChatPoseTableSource;

// Random lower-case words of 3 to 12 letters: roughly the shape of chat tokens.
std::string word(std::mt19937& rng) {
  // The remainder is 0 to 9, which gives lengths from 3 to 12.
  std::string w(3 + rng() % 10, 'a');
  for (char& c : w)
    c = static_cast<char>('a' + rng() % 26);
  return w;
}

// The number appended to each word keeps tokens and poses unique, since words hold letters only.
// Each token names the pose of the emote added in the same round, so none is left without texts.
// The fixed seed gives the table benchmark and its floor identical bytes for the same count.
std::vector<std::uint8_t> make_table(std::size_t poses) {
  std::mt19937 rng(7);
  ChatPoseTableSource source;
  source.id = 0x0E000007;
  for (std::size_t i = 0; i < poses; ++i) {
    std::string pose = word(rng) + std::to_string(i);
    source.poses.emplace_back(word(rng) + std::to_string(i), pose);
    source.emotes.push_back({pose, "You " + word(rng) + " " + word(rng) + ".",
                             "%s " + word(rng) + "s at you, " + word(rng) + "."});
  }
  auto bytes = quellmark_dat::encode_chat_pose_table(source);
  if (!bytes) throw std::runtime_error(bytes.error());
  return std::move(*bytes);
}

void BM_ReadChatPoseTable(benchmark::State& state) {
  const auto bytes = make_table(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // The Bytes object is made inside the loop, so its cost is part of the result.
    auto table = ChatPoseTable::read(quellmark_dat::Bytes::copy_of(bytes));
    if (!table) state.SkipWithError(table.error().to_string().c_str());
    benchmark::DoNotOptimize(table);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadChatPoseTable)->Arg(600)->Arg(65535)->Unit(benchmark::kMicrosecond);

// Floor for the table read: the same strings copied out, no maps, no decode.
void BM_CopyStringsFloor(benchmark::State& state) {
  const auto bytes = make_table(static_cast<std::size_t>(state.range(0)));
  // Reads a little-endian 16-bit number: the bytes 0x58 0x02 give 600.
  auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(bytes[at] | (bytes[at + 1] << 8));
  };
  for (auto _ : state) {
    // Skips the table id. Two sections follow: token and pose pairs, then emotes of three strings,
    // so 600 entries mean 1200 and then 1800 strings.
    std::size_t pos = 4;
    for (std::size_t strings_per_entry : {2u, 3u}) {
      const std::size_t count = u16(pos) * strings_per_entry;
      // The section header takes four bytes, of which only the first two are read as the count.
      pos += 4;
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = u16(pos);
        std::string text(reinterpret_cast<const char*>(bytes.data() + pos + 2), length);
        benchmark::DoNotOptimize(text);
        // Moves past the length field and the text, then rounds up to a multiple of four: a string
        // of 5 at position 8 ends at 15, and the next starts at 16.
        pos = (pos + 2 + length + 3) / 4 * 4;
      }
    }
    benchmark::DoNotOptimize(pos);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_CopyStringsFloor)->Arg(600)->Arg(65535)->Unit(benchmark::kMicrosecond);

std::vector<std::uint8_t> text_bytes(int kind, std::size_t size) {
  std::vector<std::uint8_t> out;
  // The mark counts towards the size, so 16 bytes hold 13 bytes of text after it.
  if (kind == 2) out = {0xEF, 0xBB, 0xBF};
  std::mt19937 rng(3);
  while (out.size() < size) {
    if (kind == 0) {
      out.push_back(static_cast<std::uint8_t>('a' + rng() % 26));
    } else if (kind == 1) { // windows-1252 with one accented letter in eight
      // A single 0xE9 followed by a letter is not valid UTF-8, so this input cannot pass for it.
      out.push_back(static_cast<std::uint8_t>(rng() % 8 == 0 ? 0xE9 : 'a' + rng() % 26));
    } else if (rng() % 8 == 0) { // UTF-8 with one accented letter in eight
      // Two bytes at once can overshoot the size by one, so callers must use the size of the
      // result, as the byte count below does.
      out.insert(out.end(), {0xC3, 0xA9});
    } else {
      out.push_back(static_cast<std::uint8_t>('a' + rng() % 26));
    }
  }
  return out;
}

void BM_DecodeWhatwg(benchmark::State& state) {
  const auto bytes =
      text_bytes(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    auto text = quellmark_dat::decode_whatwg(bytes);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
// First argument: 0 ASCII, 1 windows-1252, 2 UTF-8 after a mark.
BENCHMARK(BM_DecodeWhatwg)->ArgsProduct({{0, 1, 2}, {16, 4096}});

} // namespace

BENCHMARK_MAIN();
