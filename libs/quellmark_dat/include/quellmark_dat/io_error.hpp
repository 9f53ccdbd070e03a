#pragma once

#include <string>
#include <utility>

namespace quellmark_dat {

// Error of an operating-system call, of a read that ran out of bytes, or of
// a source that is fetched from elsewhere and says itself what went wrong.
class IoError {
public:
  // A failed system call, a read that ran out of bytes, a remote source.
  enum class Kind { Os, UnexpectedEof, Remote };

  // The error of a failed system call with this errno value.
  static IoError from_errno(int code) noexcept { return IoError(Kind::Os, code); }
  // A read that ended before its buffer was full.
  static IoError unexpected_eof() noexcept { return IoError(Kind::UnexpectedEof, 0); }
  // A remote source that could not be read, in its own words (which name
  // the object and never carry a credential).
  static IoError remote(std::string what) {
    IoError error(Kind::Remote, 0);
    error.what_ = std::move(what);
    return error;
  }

  // Which of the two this is.
  Kind kind() const noexcept { return kind_; }
  // errno value for Kind::Os, 0 otherwise.
  int code() const noexcept { return code_; }

  // "{system message} (os error {n})", "failed to fill whole buffer", or a
  // remote source's own words.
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
  std::string what_; // Kind::Remote only
};

} // namespace quellmark_dat
