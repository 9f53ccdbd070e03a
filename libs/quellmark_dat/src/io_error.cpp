#include "quellmark_dat/io_error.hpp"

#include <cstring>
#include <fmt/format.h>

namespace quellmark_dat {

std::string IoError::to_string() const {
  if (kind_ != Kind::Os) return reason();
  return fmt::format("{} (os error {})", reason(), code_);
}

std::string IoError::reason() const {
  if (kind_ == Kind::UnexpectedEof) return "failed to fill whole buffer";
  if (kind_ == Kind::Remote) return what_;
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not be `buffer`.
  return strerror_r(code_, buffer, sizeof buffer);
}

} // namespace quellmark_dat
