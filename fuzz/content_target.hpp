/*
 * Writes each fuzz input to one reused temporary file, mounts it twice through ContentRepository
 * and aborts if the two mounts disagree or the catalog contradicts itself. An input that does not
 * mount or yields no catalog is an ordinary outcome, as long as its error carries text. The file
 * must be written before either mount, since both look at it on disk.
 */
#pragma once

// The whole command's library path: mount the input as an archive file, by
// path and as the only archive of a directory, then read the catalog.
// Shared by the libFuzzer entry point and the regression replay test.

#include "targets.hpp"

#include "quellmark_content/repository.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace posecat_fuzz {

// One directory per process holding one archive file, rewritten per input.
class ArchiveFile {
public:
  ArchiveFile() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/posecat-fuzz-XXXXXX";
    // mkdtemp fills in the X's in place, so dir_ can be taken from the pattern only after this
    // call.
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create a temporary directory");
    dir_ = pattern;
    path_ = dir_ / "input.xra";
  }
  ~ArchiveFile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // Opening with "wb" truncates, so a short input keeps no tail of a longer one before it.
  void write(std::span<const std::uint8_t> bytes) const {
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr) fail("cannot write the archive file");
    const bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose is tested first so that the file is closed even after a short write, and so that a
    // failed flush counts as an error.
    if (std::fclose(file) != 0 || !written) fail("cannot write the archive file");
  }

  const std::filesystem::path& dir() const noexcept { return dir_; }
  const std::filesystem::path& path() const noexcept { return path_; }

private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

// (4) Mounting and the catalog read.
inline void fuzz_content(std::span<const std::uint8_t> input) {
  using quellmark_content::ContentRepository;
  // Built on the first call and kept for later ones; an abort skips its destructor and leaves the
  // directory behind.
  static const ArchiveFile file;
  file.write(input);

  auto by_path = ContentRepository::from_xra_path(file.path());
  auto by_dir = ContentRepository::from_xra_dir(file.dir());
  // A bad archive must not fail the directory mount: it is left out, giving 0 sources where the
  // path mount fails and 1 where it succeeds.
  check(by_dir.has_value(), "a readable directory failed to mount");
  check(by_dir->sources().size() == (by_path ? 1u : 0u),
        "directory and path mounting disagree about the archive");
  if (!by_path) {
    check(!by_path.error().message().empty(), "error without text");
    return;
  }

  // See kMaxDecompressedSize: a table declaring gigabytes is not read.
  const quellmark_dat::ResourceKey key{quellmark_dat::kChatPoseTableNamespace,
                                       quellmark_dat::kChatPoseTableFileId};
  if (auto metadata = by_path->sources().front().reader()->get_metadata_by_key(key);
      metadata && metadata->size > kMaxDecompressedSize) {
    return;
  }

  auto catalog = by_path->read_radu_emote_catalog();
  if (!catalog) {
    check(!catalog.error().message().empty(), "error without text");
    return;
  }
  const auto has_pose = [&](std::string_view name) {
    for (std::size_t i = 0; i < catalog->pose_count(); ++i) {
      if (catalog->pose(i).pose == name) return true;
    }
    return false;
  };
  // The cap of 64 bounds the work, as has_pose may walk the whole pose list for each token.
  for (std::size_t i = 0; i < catalog->token_count() && i < 64; ++i) {
    const auto entry = catalog->token(i);
    // The strict comparison rejects duplicate neighbours too.
    if (i > 0) check(catalog->token(i - 1).token < entry.token, "tokens out of order");
    auto resolution = catalog->resolve(entry.token);
    check(resolution.has_value(), "a listed token does not resolve");
    check(resolution->token == entry.token && resolution->pose == entry.pose, "resolution differs");
    check(resolution->my_emote.has_value() == has_pose(entry.pose), "pose presence differs");
  }
  // The input may really contain the probe text as a token, so the full list is searched before a
  // successful resolve counts as wrong.
  bool listed = false;
  for (std::size_t i = 0; i < catalog->token_count(); ++i)
    listed = listed || catalog->token(i).token == "\xFF no such token \xFF";
  check(!catalog->resolve("\xFF no such token \xFF").has_value() || listed,
        "absent token resolves");
}

} // namespace posecat_fuzz
