#pragma once

#include "quellmark_dat/resource_namespace.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quellmark_dat {

// One entry to write: its contents are given uncompressed.
struct XraWriteEntry {
  std::string namespace_{};             // label, checked by ResourceNamespace::from_text
  std::uint32_t file_id = 0;            // id within the namespace
  std::uint32_t type_id = 0;            // carried into the index record
  std::vector<std::uint8_t> contents{}; // uncompressed contents
  bool compress = false;                // store zstd-compressed
  bool fallback = false;                // set the fallback flag
  int level = 3;                        // zstd level when compressed
};

// How the writer orders and checks entries.
struct XraWriteOptions {
  // Sort entries by namespace bytes then file id, as lookups require.
  // Off keeps the given order within each namespace (for tests of
  // out-of-order archives).
  bool sort = true;
  // Reject a repeated (namespace, file id).
  bool reject_duplicates = true;
  // Labels the archive declares even when no entry uses them: a namespace
  // counts in mount order whether or not it holds entries.
  std::vector<std::string> namespaces{};
};

// Why an archive could not be built.
enum class XraWriteErrorKind {
  TooManyEntries,        // more entries than an index can count
  InvalidNamespace,      // a label the reader would refuse
  EntryTooLarge,         // contents of 4 GiB or more
  DuplicateKey,          // a (namespace, file id) given twice
  TooManyNamespaces,     // a metadata block beyond 4 GiB
  CompressorUnavailable, // no zstd compression context
  CompressionFailed,     // zstd refused the contents
  CompressedTooLarge,    // compressed data of 4 GiB or more
  OutOfMemory,           // the image could not be allocated
  ImageTooLarge,         // the image exceeds what memory can address
  InvalidLevel,          // a compression level zstd does not have
  ContentsFailed,        // the caller's contents could not be read
  OutputFailed,          // the caller's output could not be written
};

// A writer failure: its kind and the entry it concerns.
struct XraWriteError {
  XraWriteErrorKind kind;    // what went wrong
  std::size_t entry = 0;     // input position of the entry; the count for TooManyEntries
  std::string namespace_{};  // the entry's label as given
  std::uint32_t file_id = 0; // the entry's id
  std::string detail{};      // the namespace rule's or zstd's text
  int level = 0;             // the level refused, for InvalidLevel

  // The message, e.g. "duplicate entry zuz/portal:0x0E000007".
  std::string to_string() const;
};

// The zstd levels a compressed entry may ask for, both ends included.
struct CompressionLevels {
  int min; // fastest
  int max; // smallest
};
CompressionLevels compression_levels() noexcept;

// Success when `level` is within compression_levels(); otherwise an
// InvalidLevel error that names no entry.
std::expected<void, XraWriteError> check_compression_level(int level) noexcept;

namespace detail {
struct XraKeyStore; // the library's own
} // namespace detail

// The duplicate-key rule: one archive holds each (namespace, file id) once.
class XraKeySet {
public:
  XraKeySet();                                // no keys
  XraKeySet(XraKeySet&&) noexcept;            // takes the keys over
  XraKeySet& operator=(XraKeySet&&) noexcept; // takes the keys over
  ~XraKeySet();                               // forgets the keys

  // Remembers the key with `position`. When the key was given before, it is
  // not remembered again and the earlier position is returned.
  std::optional<std::size_t> insert(const ResourceNamespace& ns, std::uint32_t file_id,
                                    std::size_t position);

  // Room for `count` keys that come in ascending order.
  void reserve(std::size_t count);

private:
  std::unique_ptr<detail::XraKeyStore> store_;
};

// A complete version-2 archive image: header, namespace metadata, index,
// then the payloads.
std::expected<std::vector<std::uint8_t>, XraWriteError>
build_xra_archive(std::vector<XraWriteEntry> entries, const XraWriteOptions& options = {});

// One entry of an archive written piece by piece: its contents come from
// an XraContents while the archive is written.
struct XraStreamEntry {
  std::string namespace_{};  // label, checked by ResourceNamespace::from_text
  std::uint32_t file_id = 0; // id within the namespace
  std::uint32_t type_id = 0; // carried into the index record
  bool compress = false;     // store zstd-compressed
  bool fallback = false;     // set the fallback flag
  int level = 3;             // zstd level when compressed
};

// Where an archive written piece by piece takes each entry's contents
// from, one entry after the other in the archive's order.
class XraContents {
public:
  virtual ~XraContents() = default;
  // Starts the contents of the entry at input position `entry`; false when
  // they cannot be had (the caller keeps why).
  virtual bool begin(std::size_t entry) = 0;
  // After begin: all of the contents at once, when they are at hand;
  // otherwise read() gives them.
  virtual std::optional<std::span<const std::uint8_t>> whole() { return std::nullopt; }
  // Fills the front of `into`: the count, 0 at the end, -1 on failure.
  virtual std::ptrdiff_t read(std::span<std::uint8_t> into) = 0;
};

// Where an archive written piece by piece goes. The payloads come first,
// in order; the header, namespace block and index last, at offset 0.
class XraArchiveOutput {
public:
  virtual ~XraArchiveOutput() = default;
  // Writes `bytes` at `offset`; false on failure (the caller keeps why).
  virtual bool write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
};

// Writes the archive build_xra_archive would build, holding no more than
// one piece of contents at a time besides the index. Contents given whole
// are compressed as build_xra_archive does; contents read piece by piece
// are compressed as one zstd stream, which may differ in bytes but not in
// what it decompresses to.
std::expected<void, XraWriteError> write_xra_archive(std::span<const XraStreamEntry> entries,
                                                     XraContents& contents,
                                                     XraArchiveOutput& output,
                                                     const XraWriteOptions& options = {});

} // namespace quellmark_dat
