/*
 * Renders an error as text ending in a newline: the message, then its causes if there are any. A
 * single cause is printed without a number, several are numbered from 0.
 */
#include "quellmark_content/error_report.hpp"

#include <fmt/format.h>
#include <string_view>

namespace quellmark_content {

namespace {

// Appends `text`, continuing its later lines under `indent`.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    // The first line gets no indent because the caller has already written its lead: "a\nb" under
    // two spaces gives "a\n  b\n".
    if (start != 0) out += indent;
    out += text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

} // namespace

std::string format_error_report(const Error& error) {
  std::string out = "Error: ";
  append_indented(out, error.message(), "");
  const auto& causes = error.causes();
  if (causes.empty()) return out;
  out += "\nCaused by:\n";
  if (causes.size() == 1) {
    out += "    ";
    append_indented(out, causes.front(), "    ");
    return out;
  }
  for (std::size_t i = 0; i < causes.size(); ++i) {
    // Five columns plus ": " make seven, the width of the indent below.
    out += fmt::format("{:>5}: ", i);
    append_indented(out, causes[i], "       ");
  }
  return out;
}

} // namespace quellmark_content
