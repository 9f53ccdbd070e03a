#include "quellmark_dat/error.hpp"

#include "quellmark_dat/display_path.hpp"

#include <cstring>
#include <fmt/format.h>

namespace quellmark_dat {

DatError DatError::io(IoError error) {
  return {DatErrorKind::Io, error};
}
DatError DatError::bin_read(BinReadError error) {
  return {DatErrorKind::BinRead, std::move(error)};
}
DatError DatError::not_found(std::uint32_t file_id) {
  return {DatErrorKind::NotFound, file_id};
}
DatError DatError::duplicate_id(std::uint32_t file_id) {
  return {DatErrorKind::DuplicateId, file_id};
}
DatError DatError::duplicate_namespaced_id(std::string namespace_, std::uint32_t file_id) {
  return {DatErrorKind::DuplicateNamespacedId,
          DuplicateNamespacedIdPayload{std::move(namespace_), file_id}};
}
DatError DatError::invalid_magic(std::string format) {
  return {DatErrorKind::InvalidMagic, std::move(format)};
}
DatError DatError::unsupported_version(std::uint32_t version) {
  return {DatErrorKind::UnsupportedVersion, version};
}
DatError DatError::invalid_namespace(std::string reason) {
  return {DatErrorKind::InvalidNamespace, std::move(reason)};
}
DatError DatError::corruption(std::string description) {
  return {DatErrorKind::Corruption, std::move(description)};
}
DatError DatError::decompression_failed(std::uint32_t file_id) {
  return {DatErrorKind::DecompressionFailed, file_id};
}
DatError DatError::path_error(std::filesystem::path path, IoError source) {
  return {DatErrorKind::PathError, PathErrorPayload{std::move(path), source}};
}
DatError DatError::other(std::string text) {
  return {DatErrorKind::Other, std::move(text)};
}

std::uint32_t DatError::file_id() const {
  if (const auto* named = std::get_if<DuplicateNamespacedIdPayload>(&payload_)) {
    return named->file_id;
  }
  return std::get<std::uint32_t>(payload_);
}
std::uint32_t DatError::version() const {
  return std::get<std::uint32_t>(payload_);
}
const std::string& DatError::text() const {
  return std::get<std::string>(payload_);
}
const IoError& DatError::io_error() const {
  if (const auto* path_error = std::get_if<PathErrorPayload>(&payload_)) return path_error->source;
  return std::get<IoError>(payload_);
}
const BinReadError& DatError::bin_read_error() const {
  return std::get<BinReadError>(payload_);
}
const std::filesystem::path& DatError::path() const {
  return std::get<PathErrorPayload>(payload_).path;
}

std::string DatError::to_string() const {
  switch (kind_) {
  case DatErrorKind::Io:
    return fmt::format("IO error: {}", io_error().to_string());
  case DatErrorKind::BinRead:
    return fmt::format("Binary read error: {}", bin_read_error().to_string());
  case DatErrorKind::NotFound:
    return fmt::format("File ID {:08X} not found in provider", file_id());
  case DatErrorKind::DuplicateId:
    return fmt::format("Duplicate File ID {:08X} detected", file_id());
  case DatErrorKind::DuplicateNamespacedId: {
    const auto& named = std::get<DuplicateNamespacedIdPayload>(payload_);
    return fmt::format("Duplicate namespaced file {}:{:08X} detected", named.namespace_,
                       named.file_id);
  }
  case DatErrorKind::InvalidMagic:
    return fmt::format("Invalid magic for format: {}", text());
  case DatErrorKind::UnsupportedVersion:
    return fmt::format("Unsupported version: {}", version());
  case DatErrorKind::InvalidNamespace:
    return fmt::format("Invalid namespace: {}", text());
  case DatErrorKind::Corruption:
    return fmt::format("Corruption detected: {}", text());
  case DatErrorKind::DecompressionFailed:
    return fmt::format("Failed to recover compressed file {:08X}", file_id());
  case DatErrorKind::PathError:
    return fmt::format("Failed to open file at {}: {}", display_path(path()),
                       io_error().to_string());
  case DatErrorKind::Other:
    return fmt::format("Other error: {}", text());
  }
  return {};
}

namespace {

// Debug quoting: the text in double quotes, with quotes, backslashes and the
// common control characters escaped.
std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\0':
      out += "\\0";
      break;
    default:
      out += c;
    }
  }
  out += '"';
  return out;
}

// An I/O error as its cause and quoted message: os error 2: "No such file
// or directory", or unexpected end of file: "failed to fill whole buffer".
std::string io_debug(const IoError& error) {
  if (error.kind() == IoError::Kind::UnexpectedEof) {
    return fmt::format("unexpected end of file: {}", debug_quote(error.to_string()));
  }
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not be `buffer`.
  const char* message = strerror_r(error.code(), buffer, sizeof buffer);
  return fmt::format("os error {}: {}", error.code(), debug_quote(message));
}

} // namespace

std::string DatError::debug_string() const {
  switch (kind_) {
  case DatErrorKind::Io:
    return fmt::format("Io({})", io_debug(io_error()));
  case DatErrorKind::BinRead:
    return fmt::format("BinRead({})", debug_quote(bin_read_error().to_string()));
  case DatErrorKind::NotFound:
    return fmt::format("NotFound({})", file_id());
  case DatErrorKind::DuplicateId:
    return fmt::format("DuplicateId({})", file_id());
  case DatErrorKind::DuplicateNamespacedId: {
    const auto& named = std::get<DuplicateNamespacedIdPayload>(payload_);
    return fmt::format("DuplicateNamespacedId {{ namespace: {}, file_id: {} }}",
                       debug_quote(named.namespace_), named.file_id);
  }
  case DatErrorKind::InvalidMagic:
    return fmt::format("InvalidMagic({})", debug_quote(text()));
  case DatErrorKind::UnsupportedVersion:
    return fmt::format("UnsupportedVersion({})", version());
  case DatErrorKind::InvalidNamespace:
    return fmt::format("InvalidNamespace({})", debug_quote(text()));
  case DatErrorKind::Corruption:
    return fmt::format("Corruption({})", debug_quote(text()));
  case DatErrorKind::DecompressionFailed:
    return fmt::format("DecompressionFailed({})", file_id());
  case DatErrorKind::PathError:
    return fmt::format("PathError {{ path: {}, source: {} }}", debug_quote(display_path(path())),
                       io_debug(io_error()));
  case DatErrorKind::Other:
    return fmt::format("Other({})", debug_quote(text()));
  }
  return {};
}

std::vector<std::string> DatError::source_chain() const {
  switch (kind_) {
  case DatErrorKind::Io:
  case DatErrorKind::PathError:
    return {io_error().to_string()};
  case DatErrorKind::BinRead:
    return {bin_read_error().to_string()};
  default:
    return {};
  }
}

} // namespace quellmark_dat
