#include "base/archive_open.hpp"

#include "quellmark_content/repository.hpp"
#include "quellmark_dat/display_path.hpp"

#include <fmt/format.h>

namespace xra {

using quellmark_content::Error;
using quellmark_dat::XraReader;

std::filesystem::path archive_path(const std::filesystem::path& given) {
  auto found = quellmark_content::xra_archive_path(given, quellmark_content::PathRule::GivenFirst);
  return found ? std::move(*found) : given;
}

std::expected<XraReader, Error> open_archive(const std::filesystem::path& path) {
  auto reader = XraReader::open(path);
  if (!reader) {
    return std::unexpected(Error::from_dat(reader.error())
                               .context(fmt::format("failed to open XRA archive {}",
                                                    quellmark_dat::display_path(path))));
  }
  return std::move(*reader);
}

} // namespace xra
