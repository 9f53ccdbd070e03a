#include "archive/archive_commands.hpp"
#include "base/file_io.hpp"

#include <unistd.h>
#include <vector>

namespace xra {

using quellmark_content::Error;

namespace {

// Contents up to this length are read whole before any is written, so a
// damaged entry of that size leaves nothing on standard output. Past it
// they stream, and memory stays bounded.
constexpr std::size_t kCatHeldBack = std::size_t{1} << 20;

} // namespace

Result run_cat(const std::filesystem::path& given, const std::string& label, std::uint32_t file_id,
               const quellmark_dat::EntryReadLimits& limits) {
  auto reader = open_archive(archive_path(given));
  if (!reader) return std::unexpected(std::move(reader.error()));
  auto entry = reader->find_entry_in_namespace(label, file_id);
  if (!entry) return std::unexpected(Error::from_dat(entry.error()));
  auto pieces = quellmark_dat::EntryReader::open(*reader, *entry, limits);
  if (!pieces) return std::unexpected(Error::from_dat(pieces.error()));

  Output out(STDOUT_FILENO, false);
  std::vector<std::uint8_t> held;
  bool holding = true;
  while (!out.failed()) {
    auto piece = pieces->next();
    if (!piece) return std::unexpected(Error::from_dat(piece.error()));
    if (piece->empty()) break;
    if (holding && held.size() + piece->size() <= kCatHeldBack) {
      held.insert(held.end(), piece->begin(), piece->end());
      continue;
    }
    if (holding) {
      out.write(held);
      held = {};
      holding = false;
    }
    out.write(*piece);
  }
  out.write(held);
  return finish(out);
}

} // namespace xra
