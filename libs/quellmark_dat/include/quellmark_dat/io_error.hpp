#pragma once

#include <string>

namespace quellmark_dat {

// Error of an operating-system call, or of a read that ran out of bytes.
class IoError {
public:
  enum class Kind { Os, UnexpectedEof };

  static IoError from_errno(int code) noexcept { return IoError(Kind::Os, code); }
  static IoError unexpected_eof() noexcept { return IoError(Kind::UnexpectedEof, 0); }

  Kind kind() const noexcept { return kind_; }
  // errno value for Kind::Os, 0 otherwise.
  int code() const noexcept { return code_; }

  // "{system message} (os error {n})", or "failed to fill whole buffer".
  std::string to_string() const;

  friend bool operator==(const IoError&, const IoError&) = default;

private:
  IoError(Kind kind, int code) noexcept : kind_(kind), code_(code) {}
  Kind kind_;
  int code_;
};

} // namespace quellmark_dat
