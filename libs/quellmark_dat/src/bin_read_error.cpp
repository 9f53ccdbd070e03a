/*
 * Builds the error of a failed record read and words it for people: the cause, followed by one
 * line for each field frame that with_field() added, in the order they were added.
 */
#include "quellmark_dat/bin_read_error.hpp"

#include <fmt/format.h>

namespace quellmark_dat {

BinReadError BinReadError::assertion(std::string message, std::uint64_t position) {
  // The I/O error is only a starting value; with kind_ set to Assert, underlying_text() no longer
  // looks at it.
  BinReadError error(IoError::unexpected_eof());
  error.kind_ = Kind::Assert;
  error.assert_message_ = std::move(message);
  error.position_ = position;
  return error;
}

BinReadError& BinReadError::with_field(std::string_view field, std::string_view record,
                                       std::source_location location) {
  frames_.push_back(
      FieldFrame{fmt::format("While parsing field '{}' in {}", field, record), location});
  return *this;
}

std::string BinReadError::underlying_text() const {
  if (kind_ == Kind::Io) return io_.to_string();
  return fmt::format("{} at 0x{:X}", assert_message_, position_);
}

std::string BinReadError::to_string() const {
  std::string text = underlying_text();
  for (const FieldFrame& frame : frames_) {
    text += '\n';
    text += frame.message;
  }
  return text;
}

} // namespace quellmark_dat
