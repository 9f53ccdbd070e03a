#pragma once

#include <string>

namespace quellmark_dat {

// Error of an operating-system call, or of a read that ran out of bytes.
class IoError {
public:
  // A failed system call, or a read that ran out of bytes.
  enum class Kind { Os, UnexpectedEof };

  // The error of a failed system call with this errno value.
  static IoError from_errno(int code) noexcept { return IoError(Kind::Os, code); }
  // A read that ended before its buffer was full.
  static IoError unexpected_eof() noexcept { return IoError(Kind::UnexpectedEof, 0); }

  // Which of the two this is.
  Kind kind() const noexcept { return kind_; }
  // errno value for Kind::Os, 0 otherwise.
  int code() const noexcept { return code_; }

  // "{system message} (os error {n})", or "failed to fill whole buffer".
  std::string to_string() const;
  // The words alone: the system's message without its number, or "failed
  // to fill whole buffer". For a line that is not an error report.
  std::string reason() const;

  // Same kind and code.
  friend bool operator==(const IoError&, const IoError&) = default;

private:
  IoError(Kind kind, int code) noexcept : kind_(kind), code_(code) {}
  Kind kind_;
  int code_;
};

} // namespace quellmark_dat
