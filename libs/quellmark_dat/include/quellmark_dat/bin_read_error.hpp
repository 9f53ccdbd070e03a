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
  std::string message;           // "While parsing field '{}' in {}"
  std::source_location location; // where the record's decoder reads the field
};

// Error of the binary record reader: the underlying failure plus context
// frames, innermost first.
class BinReadError {
public:
  // An I/O failure underneath, or a failed assertion about the data.
  enum class Kind { Io, Assert };

  // Wraps an I/O error.
  static BinReadError io(IoError error) { return BinReadError(error); }
  // The bytes ran out.
  static BinReadError unexpected_eof() { return BinReadError(IoError::unexpected_eof()); }
  // Assertion-style failure, e.g. "Unsupported PString length size".
  static BinReadError assertion(std::string message, std::uint64_t position);

  // Adds the frame "While parsing field '{field}' in {record}" (outermost last).
  BinReadError& with_field(std::string_view field, std::string_view record,
                           std::source_location location = std::source_location::current());

  Kind kind() const noexcept { return kind_; }             // which failure
  const IoError& io_error() const noexcept { return io_; } // Kind::Io only
  const std::string& assert_message() const noexcept {
    return assert_message_;
  } // Kind::Assert only
  std::uint64_t position() const noexcept { return position_; }              // Kind::Assert only
  const std::vector<FieldFrame>& frames() const noexcept { return frames_; } // innermost first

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
