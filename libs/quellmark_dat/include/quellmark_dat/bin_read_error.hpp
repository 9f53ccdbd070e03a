#pragma once

#include "quellmark_dat/io_error.hpp"

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace quellmark_dat {

// One "While parsing field '{}' in {}" frame, with where the field is declared.
struct FieldFrame {
  std::string message;
  std::source_location location;
};

// Error of the binary record reader: the underlying failure plus context
// frames, innermost first.
class BinReadError {
public:
  enum class Kind { Io, Assert };

  static BinReadError io(IoError error) { return BinReadError(error); }
  static BinReadError unexpected_eof() { return BinReadError(IoError::unexpected_eof()); }
  // Assertion-style failure, e.g. "Unsupported PString length size".
  static BinReadError assertion(std::string message, std::uint64_t position);

  // Adds the frame "While parsing field '{field}' in {record}" (outermost last).
  BinReadError& with_field(std::string_view field, std::string_view record,
                           std::source_location location = std::source_location::current());

  Kind kind() const noexcept { return kind_; }
  const IoError& io_error() const noexcept { return io_; }
  const std::string& assert_message() const noexcept { return assert_message_; }
  std::uint64_t position() const noexcept { return position_; }
  const std::vector<FieldFrame>& frames() const noexcept { return frames_; }

  // The underlying failure alone: the I/O text, or
  // "{message} at 0x{position:X}" for an assertion.
  std::string underlying_text() const;

  // underlying_text(), then one line per frame, innermost first.
  std::string to_string() const;

private:
  explicit BinReadError(IoError io) : kind_(Kind::Io), io_(io) {}
  Kind kind_;
  IoError io_ = IoError::unexpected_eof();
  std::string assert_message_;
  std::uint64_t position_ = 0;
  std::vector<FieldFrame> frames_;
};

} // namespace quellmark_dat
