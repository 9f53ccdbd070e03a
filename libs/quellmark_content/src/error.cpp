#include "quellmark_content/error.hpp"

#include <cerrno>

namespace quellmark_content {

Error Error::from_dat(const quellmark_dat::DatError& error) {
  Error made(error.to_string(), error.source_chain());
  made.dat_ = std::make_shared<const quellmark_dat::DatError>(error);
  return made;
}

Error Error::from_errno(int code) {
  Error made(quellmark_dat::IoError::from_errno(code).to_string());
  made.os_error_ = code;
  return made;
}

Error Error::out_of_memory() {
  Error made("out of memory");
  made.out_of_memory_ = true;
  return made;
}

Error Error::context(std::string sentence) && {
  std::vector<std::string> causes;
  causes.reserve(causes_.size() + 1);
  causes.push_back(std::move(message_));
  for (auto& cause : causes_)
    causes.push_back(std::move(cause));
  Error wrapped(std::move(sentence), std::move(causes));
  wrapped.dat_ = std::move(dat_);
  wrapped.os_error_ = os_error_;
  wrapped.out_of_memory_ = out_of_memory_;
  return wrapped;
}

std::optional<int> Error::os_error() const noexcept {
  if (os_error_ != 0) return os_error_;
  if (!dat_) return std::nullopt;
  using quellmark_dat::DatErrorKind;
  if (dat_->kind() != DatErrorKind::Io && dat_->kind() != DatErrorKind::PathError) {
    return std::nullopt;
  }
  const auto& io = dat_->io_error();
  if (io.kind() != quellmark_dat::IoError::Kind::Os) return std::nullopt;
  return io.code();
}

bool Error::is_reader_gone() const noexcept {
  return os_error() == EPIPE;
}

bool Error::is_out_of_memory() const noexcept {
  return out_of_memory_ || os_error() == ENOMEM;
}

} // namespace quellmark_content
