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

enum class DatErrorKind {
  Io,
  BinRead,
  NotFound,
  DuplicateId,
  DuplicateNamespacedId,
  InvalidMagic,
  UnsupportedVersion,
  InvalidNamespace,
  Corruption,
  DecompressionFailed,
  PathError,
  Other,
};

// The resource library's one error type. A value owns its payload.
class DatError {
public:
  struct DuplicateNamespacedIdPayload {
    std::string namespace_;
    std::uint32_t file_id;
  };
  struct PathErrorPayload {
    std::filesystem::path path;
    IoError source;
  };

  static DatError io(IoError error);
  static DatError bin_read(BinReadError error);
  static DatError not_found(std::uint32_t file_id);
  static DatError duplicate_id(std::uint32_t file_id);
  static DatError duplicate_namespaced_id(std::string namespace_, std::uint32_t file_id);
  static DatError invalid_magic(std::string format);
  static DatError unsupported_version(std::uint32_t version);
  static DatError invalid_namespace(std::string reason);
  static DatError corruption(std::string description);
  static DatError decompression_failed(std::uint32_t file_id);
  static DatError path_error(std::filesystem::path path, IoError source);
  static DatError other(std::string text);

  // Conversions used by the read paths.
  DatError(IoError error) : DatError(io(error)) {}              // NOLINT(google-explicit-constructor)
  DatError(BinReadError error) : DatError(bin_read(std::move(error))) {} // NOLINT

  DatErrorKind kind() const noexcept { return kind_; }

  // Payload accessors; each is valid only for its variants.
  std::uint32_t file_id() const;          // NotFound, DuplicateId, DecompressionFailed, DuplicateNamespacedId
  std::uint32_t version() const;          // UnsupportedVersion
  const std::string& text() const;        // InvalidMagic, InvalidNamespace, Corruption, Other
  const IoError& io_error() const;        // Io, PathError
  const BinReadError& bin_read_error() const; // BinRead
  const std::filesystem::path& path() const;  // PathError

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
