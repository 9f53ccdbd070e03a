#pragma once

#include "quellmark_dat/error.hpp"

#include <string>
#include <utility>
#include <vector>

namespace quellmark_content {

// A message with an ordered chain of causes, nearest cause first.
class Error {
public:
  // A message over its causes, nearest first.
  explicit Error(std::string message, std::vector<std::string> causes = {})
      : message_(std::move(message)), causes_(std::move(causes)) {}

  // A DatError as the root of a chain: its text, then its own sources.
  static Error from_dat(const quellmark_dat::DatError& error);

  // Puts `sentence` over this error, which becomes its first cause.
  Error context(std::string sentence) &&;

  // The outermost sentence.
  const std::string& message() const noexcept { return message_; }
  // The texts under it, nearest first.
  const std::vector<std::string>& causes() const noexcept { return causes_; }

private:
  std::string message_;
  std::vector<std::string> causes_;
};

} // namespace quellmark_content
