#pragma once

#include "quellmark_dat/bin_read_error.hpp"
#include "quellmark_dat/io_error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quellmark_dat {

// The variants of DatError, in declaration order.
enum class DatErrorKind {
  Io,                    // an I/O error
  BinRead,               // a record could not be decoded
  NotFound,              // no resource with the file id
  DuplicateId,           // a file id given twice
  DuplicateNamespacedId, // a namespace and file id given twice
  InvalidMagic,          // a file of another format
  UnsupportedVersion,    // a format version this library does not read
  InvalidNamespace,      // a label that breaks the namespace rules
  Corruption,            // sizes or offsets that do not fit together
  DecompressionFailed,   // zstd refused the stored bytes
  PathError,             // a path that could not be opened
  Other,                 // anything else, as text
};

// The resource library's one error type. A value owns its payload.
class DatError {
public:
  // Payload of DuplicateNamespacedId.
  struct DuplicateNamespacedIdPayload {
    std::string namespace_; // the label
    std::uint32_t file_id;  // the repeated id
  };
  // Payload of PathError.
  struct PathErrorPayload {
    std::filesystem::path path; // the path as given
    IoError source;             // why it could not be opened
  };

  static DatError io(IoError error);                   // "IO error: {}"
  static DatError bin_read(BinReadError error);        // "Binary read error: {}"
  static DatError not_found(std::uint32_t file_id);    // "File ID {:08X} not found in provider"
  static DatError duplicate_id(std::uint32_t file_id); // "Duplicate File ID {:08X} detected"
  // "Duplicate namespaced file {}:{:08X} detected"
  static DatError duplicate_namespaced_id(std::string namespace_, std::uint32_t file_id);
  static DatError invalid_magic(std::string format);          // "Invalid magic for format: {}"
  static DatError unsupported_version(std::uint32_t version); // "Unsupported version: {}"
  static DatError invalid_namespace(std::string reason);      // "Invalid namespace: {}"
  static DatError corruption(std::string description);        // "Corruption detected: {}"
  static DatError
  decompression_failed(std::uint32_t file_id); // "Failed to recover compressed file {:08X}"
  static DatError path_error(std::filesystem::path path,
                             IoError source); // "Failed to open file at {}: {}"
  static DatError other(std::string text);    // "Other error: {}"

  // Conversions used by the read paths.
  DatError(IoError error) : DatError(io(error)) {} // NOLINT(google-explicit-constructor)
  DatError(BinReadError error) : DatError(bin_read(std::move(error))) {} // NOLINT

  // Which variant this is.
  DatErrorKind kind() const noexcept { return kind_; }

  // Payload accessors; each is valid only for its variants.
  std::uint32_t
  file_id() const; // NotFound, DuplicateId, DecompressionFailed, DuplicateNamespacedId
  std::uint32_t version() const;              // UnsupportedVersion
  const std::string& text() const;            // InvalidMagic, InvalidNamespace, Corruption, Other
  const IoError& io_error() const;            // Io, PathError
  const BinReadError& bin_read_error() const; // BinRead
  const std::filesystem::path& path() const;  // PathError

  // errno of the failed system call underneath (Io, PathError, or BinRead
  // over an I/O error), if there is one.
  std::optional<int> os_error() const noexcept;

  // Display text, e.g. "File ID 0E000007 not found in provider".
  std::string to_string() const;
  // Variant name and payload, e.g. NotFound(234881031).
  std::string debug_string() const;

  // The error chain below this one, nearest first: the inner I/O or
  // record-reader error for Io, BinRead and PathError, nothing otherwise.
  std::vector<std::string> source_chain() const;

private:
  using Payload = std::variant<std::monostate, IoError, BinReadError, std::uint32_t, std::string,
                               DuplicateNamespacedIdPayload, PathErrorPayload>;
  DatError(DatErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
  DatErrorKind kind_;
  Payload payload_;
};

} // namespace quellmark_dat
