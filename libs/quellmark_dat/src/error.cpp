/*
 * Holds the library's errors as a kind plus a payload and turns them into text. The factories pair
 * each kind with its payload type, and the accessors read that payload back. One table, kVariants,
 * gives each kind its wording and payload form; to_string() uses it for the message shown to
 * people and debug_string() for a form that names the variant and quotes its texts. A new kind
 * therefore needs a factory, a table row in the matching place and, if its payload is of a new
 * sort, a case in both functions.
 */
#include "quellmark_dat/error.hpp"

#include "quellmark_dat/display_path.hpp"

#include <array>
#include <cstring>
#include <fmt/format.h>

namespace quellmark_dat {

// The pairing of kind and payload type made in these factories is what the rest relies on:
// to_string() picks an accessor by kind, and std::get throws std::bad_variant_access when the
// payload has another type.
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

// Valid for NotFound, DuplicateId, DecompressionFailed and DuplicateNamespacedId. The last keeps
// its id inside a struct, so that is tried first.
std::uint32_t DatError::file_id() const {
  if (const auto* named = std::get_if<DuplicateNamespacedIdPayload>(&payload_)) {
    return named->file_id;
  }
  return std::get<std::uint32_t>(payload_);
}
// Valid for UnsupportedVersion. Versions and plain file ids share one payload type, so std::get
// cannot tell them apart; check the kind before calling either accessor.
std::uint32_t DatError::version() const {
  return std::get<std::uint32_t>(payload_);
}
// Serves the kinds that carry only a string: InvalidMagic, InvalidNamespace, Corruption and Other.
// The reference lives as long as this error.
const std::string& DatError::text() const {
  return std::get<std::string>(payload_);
}
// Covers Io and PathError. An I/O error inside a BinRead payload is not reached from here and
// makes std::get throw; os_error() does look there.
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

namespace {

// How a variant's payload is shown.
enum class PayloadForm {
  Io,           // an I/O error
  BinRead,      // a record-reader error
  Hex,          // a file id: eight upper-case hexadecimal digits
  Decimal,      // a number in decimal
  Text,         // owned text
  NamespacedId, // a label and a file id
  Path,         // a path and the I/O error that kept it from opening
};

// One row per variant, in declaration order: its name in the debug form,
// the display text around its payload, and the payload's form.
struct VariantInfo {
  std::string_view name;
  std::string_view before;
  std::string_view after;
  PayloadForm form;
};

constexpr std::array<VariantInfo, 12> kVariants{{
    {"Io", "IO error: ", "", PayloadForm::Io},
    {"BinRead", "Binary read error: ", "", PayloadForm::BinRead},
    {"NotFound", "File ID ", " not found in provider", PayloadForm::Hex},
    {"DuplicateId", "Duplicate File ID ", " detected", PayloadForm::Hex},
    {"DuplicateNamespacedId", "Duplicate namespaced file ", " detected", PayloadForm::NamespacedId},
    {"InvalidMagic", "Invalid magic for format: ", "", PayloadForm::Text},
    {"UnsupportedVersion", "Unsupported version: ", "", PayloadForm::Decimal},
    {"InvalidNamespace", "Invalid namespace: ", "", PayloadForm::Text},
    {"Corruption", "Corruption detected: ", "", PayloadForm::Text},
    {"DecompressionFailed", "Failed to recover compressed file ", "", PayloadForm::Hex},
    {"PathError", "Failed to open file at ", "", PayloadForm::Path},
    {"Other", "Other error: ", "", PayloadForm::Text},
}};
// Catches a kind added after Other or a row too few, but not rows in the wrong order, which would
// give errors each other's wording.
static_assert(static_cast<std::size_t>(DatErrorKind::Other) + 1 == kVariants.size());

// The kind's numeric value is the row index, so the enum must count up from 0 without gaps.
const VariantInfo& info_of(DatErrorKind kind) noexcept {
  return kVariants[static_cast<std::size_t>(kind)];
}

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
    // Other bytes pass unchanged, including the remaining control characters and the bytes of
    // multi-byte UTF-8.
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
  if (error.kind() == IoError::Kind::Remote) {
    return fmt::format("remote: {}", debug_quote(error.to_string()));
  }
  return fmt::format("os error {}: {}", error.code(), debug_quote(error.reason()));
}

} // namespace

// Finds the I/O error in any of its three places: the payload itself, the source of a PathError,
// or the cause of a BinRead error. End-of-file and remote errors carry no system code and give
// nothing, as do kinds without an I/O error.
std::optional<int> DatError::os_error() const noexcept {
  const IoError* io = std::get_if<IoError>(&payload_);
  if (const auto* path_error = std::get_if<PathErrorPayload>(&payload_)) io = &path_error->source;
  // A BinRead error caused by a failed assertion has no meaningful I/O error, so its kind is
  // checked first.
  if (const auto* bin = std::get_if<BinReadError>(&payload_);
      bin != nullptr && bin->kind() == BinReadError::Kind::Io) {
    io = &bin->io_error();
  }
  if (io == nullptr || io->kind() != IoError::Kind::Os) return std::nullopt;
  return io->code();
}

// Puts the payload between the row's two texts. NotFound with id 26 becomes "File ID 0000001A not
// found in provider".
std::string DatError::to_string() const {
  const VariantInfo& info = info_of(kind_);
  std::string payload;
  switch (info.form) {
  case PayloadForm::Io:
    payload = io_error().to_string();
    break;
  case PayloadForm::BinRead:
    payload = bin_read_error().to_string();
    break;
  case PayloadForm::Hex:
    payload = fmt::format("{:08X}", file_id());
    break;
  case PayloadForm::Decimal:
    payload = fmt::format("{}", version());
    break;
  case PayloadForm::Text:
    payload = text();
    break;
  case PayloadForm::NamespacedId: {
    const auto& named = std::get<DuplicateNamespacedIdPayload>(payload_);
    // Namespace "ui" with id 26 shows as ui:0000001A.
    payload = fmt::format("{}:{:08X}", named.namespace_, named.file_id);
    break;
  }
  case PayloadForm::Path:
    payload = fmt::format("{}: {}", display_path(path()), io_error().to_string());
    break;
  }
  return fmt::format("{}{}{}", info.before, payload, info.after);
}

// Unlike to_string(), this writes file ids in decimal: NotFound with id 26 becomes NotFound(26).
std::string DatError::debug_string() const {
  const VariantInfo& info = info_of(kind_);
  switch (info.form) {
  case PayloadForm::Io:
    return fmt::format("{}({})", info.name, io_debug(io_error()));
  case PayloadForm::BinRead:
    return fmt::format("{}({})", info.name, debug_quote(bin_read_error().to_string()));
  case PayloadForm::Hex:
    return fmt::format("{}({})", info.name, file_id());
  case PayloadForm::Decimal:
    return fmt::format("{}({})", info.name, version());
  case PayloadForm::Text:
    return fmt::format("{}({})", info.name, debug_quote(text()));
  case PayloadForm::NamespacedId: {
    const auto& named = std::get<DuplicateNamespacedIdPayload>(payload_);
    // Doubled braces print as single ones, giving DuplicateNamespacedId { namespace: "ui",
    // file_id: 26 }.
    return fmt::format("{} {{ namespace: {}, file_id: {} }}", info.name,
                       debug_quote(named.namespace_), named.file_id);
  }
  case PayloadForm::Path:
    return fmt::format("{} {{ path: {}, source: {} }}", info.name,
                       debug_quote(display_path(path())), io_debug(io_error()));
  }
  // Reached only if a payload form has no case above.
  return {};
}

// Gives the text of the underlying error, at most one entry. to_string() already contains that
// text, so printing both shows it twice.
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
