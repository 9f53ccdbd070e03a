/*
 * Converts lower-level failures into one error type and rewraps them with more explanation.
 * Wrapping carries the original DatError and the out-of-memory flag along, so the two queries at
 * the end still answer correctly on a wrapped error.
 */
#include "quellmark_content/error.hpp"

#include <cerrno>

namespace quellmark_content {

Error Error::from_dat(const quellmark_dat::DatError& error) {
  Error made(error.to_string(), error.source_chain());
  made.dat_ = std::make_shared<const quellmark_dat::DatError>(error);
  return made;
}

Error Error::from_io(const quellmark_dat::IoError& error) {
  Error made(error.to_string());
  made.dat_ = std::make_shared<const quellmark_dat::DatError>(quellmark_dat::DatError::io(error));
  return made;
}

Error Error::from_errno(int code) {
  return from_io(quellmark_dat::IoError::from_errno(code));
}

Error Error::from_bin_read(const quellmark_dat::BinReadError& error) {
  Error made(error.to_string());
  made.dat_ =
      std::make_shared<const quellmark_dat::DatError>(quellmark_dat::DatError::bin_read(error));
  return made;
}

Error Error::out_of_memory() {
  Error made("out of memory");
  made.out_of_memory_ = true;
  return made;
}

// The old message becomes the first cause, ahead of the existing ones: message "b" with cause "c",
// given sentence "a", becomes "a" with causes "b", "c".
Error Error::context(std::string sentence) && {
  std::vector<std::string> causes;
  causes.reserve(causes_.size() + 1);
  causes.push_back(std::move(message_));
  for (auto& cause : causes_)
    causes.push_back(std::move(cause));
  Error wrapped(std::move(sentence), std::move(causes));
  wrapped.dat_ = std::move(dat_);
  wrapped.out_of_memory_ = out_of_memory_;
  return wrapped;
}

// Joins lead and message into one sentence instead of adding a cause level; the result starts with
// no causes.
Error Error::quoted(std::string lead) && {
  lead += message_;
  Error made(std::move(lead));
  made.dat_ = std::move(dat_);
  made.out_of_memory_ = out_of_memory_;
  return made;
}

bool Error::is_reader_gone() const noexcept {
  return os_error() == EPIPE;
}

bool Error::is_out_of_memory() const noexcept {
  return out_of_memory_ || os_error() == ENOMEM;
}

} // namespace quellmark_content
