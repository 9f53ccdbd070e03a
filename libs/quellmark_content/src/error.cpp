#include "quellmark_content/error.hpp"

namespace quellmark_content {

Error Error::from_dat(const quellmark_dat::DatError& error) {
  return Error(error.to_string(), error.source_chain());
}

Error Error::context(std::string sentence) && {
  std::vector<std::string> causes;
  causes.reserve(causes_.size() + 1);
  causes.push_back(std::move(message_));
  for (auto& cause : causes_) causes.push_back(std::move(cause));
  return Error(std::move(sentence), std::move(causes));
}

} // namespace quellmark_content
