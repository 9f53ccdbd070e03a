/*
 * Builds XRA archives for the tests: entry() fills in one write request, and write_archive() turns
 * a list of them into an archive image, stores it in a temporary directory and returns its path.
 */
#pragma once

#include "xra_fixture.hpp"

#include "quellmark_dat/xra_writer.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace xra_test {

inline quellmark_dat::XraWriteEntry entry(std::string label, std::uint32_t id,
                                          std::string_view contents, bool compress = false,
                                          bool fallback = false, std::uint32_t type = 0,
                                          int level = 3) {
  quellmark_dat::XraWriteEntry e;
  e.namespace_ = std::move(label);
  e.file_id = id;
  e.type_id = type;
  e.contents.assign(contents.begin(), contents.end());
  e.compress = compress;
  e.fallback = fallback;
  e.level = level;
  return e;
}

inline std::filesystem::path write_archive(const posecat_test::TempDir& dir, std::string_view name,
                                           std::vector<quellmark_dat::XraWriteEntry> entries) {
  auto image = quellmark_dat::build_xra_archive(std::move(entries));
  // A helper that returns a value cannot use gtest's ASSERT_ macros; the exception fails the
  // calling test with the writer's message.
  if (!image) throw std::runtime_error(image.error().to_string());
  return dir.write(name, *image);
}

} // namespace xra_test
