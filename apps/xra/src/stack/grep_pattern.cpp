#include "stack/grep_pattern.hpp"

#include "stack/pattern_cost.hpp"

#include <fmt/format.h>
#include <hs/hs.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace xra {

using quellmark_content::Error;

namespace {

// The engine's message names positions as "at index N" of the text it
// compiled; the user's pattern starts `shift` bytes later. Where it names
// none, the pattern's shape may know the place.
std::string invalid_pattern_message(std::string_view message, std::size_t shift, std::size_t length,
                                    const PatternShape& shape) {
  constexpr std::string_view kMarker = "at index ";
  const std::size_t at = message.find(kMarker);
  if (at != std::string_view::npos) {
    const char* first = message.data() + at + kMarker.size();
    std::size_t index = 0;
    auto [end, ec] = std::from_chars(first, message.data() + message.size(), index);
    if (ec == std::errc()) {
      const std::size_t position = index >= shift ? std::min(index - shift, length) : 0;
      std::string text(message.substr(0, at));
      while (!text.empty() && text.back() == ' ')
        text.pop_back();
      return fmt::format("invalid pattern at byte {}: {}", position, text);
    }
  }
  std::string text(message);
  if (!text.empty() && text.back() == '.') text.pop_back();
  std::optional<std::size_t> place;
  if (message.starts_with("Back-references")) place = shape.back_reference;
  if (message.starts_with("Zero-width assertions")) place = shape.look_around;
  if (place) return fmt::format("invalid pattern at byte {}: {}", *place, text);
  return fmt::format("invalid pattern: {}", text);
}

std::string engine_failure_message(std::string_view message, std::size_t shift, std::size_t length,
                                   const PatternShape& shape) {
  if (message.starts_with("Pattern is too large") ||
      message.starts_with("Pattern length exceeds limit") ||
      message.starts_with("Resource limit exceeded")) {
    return fmt::format("pattern too large: the engine cannot compile it within its limits ({})",
                       message);
  }
  return invalid_pattern_message(message, shift, length, shape);
}

} // namespace

void GrepPattern::Free::operator()(hs_database* database) const noexcept {
  hs_free_database(database);
}

void GrepPattern::Scratch::Free::operator()(hs_scratch* scratch) const noexcept {
  hs_free_scratch(scratch);
}

GrepPattern::Scratch::Scratch(const GrepPattern& pattern) {
  hs_scratch_t* scratch = nullptr;
  if (hs_alloc_scratch(pattern.database_.get(), &scratch) == HS_SUCCESS) scratch_.reset(scratch);
}

std::expected<GrepPattern, Error> GrepPattern::compile(const PatternOptions& options) {
  if (hs_valid_platform() != HS_SUCCESS) {
    return std::unexpected(
        Error("this processor lacks the SSSE3 instructions the pattern engine needs"));
  }
  // The engine reads the expression up to a NUL; one inside would cut it
  // short without a word.
  if (const std::size_t nul = options.pattern.find('\0');
      !options.fixed && nul != std::string::npos) {
    return std::unexpected(
        Error(fmt::format("invalid pattern at byte {}: a NUL byte (\\x00 matches one)", nul)));
  }
  std::string expression;
  if (options.fixed) {
    // Letters and digits stand for themselves; every other byte is
    // escaped, so none is a metacharacter.
    for (const char c : options.pattern) {
      const auto byte = static_cast<unsigned char>(c);
      if (std::isalnum(byte) != 0) {
        expression += c;
      } else {
        expression += fmt::format("\\x{:02X}", byte);
      }
    }
  } else {
    expression = options.pattern;
  }
  std::size_t shift = 0;
  if (options.word) {
    constexpr std::string_view kOpen = "\\b(?:";
    expression = std::string(kOpen) + expression + ")\\b";
    shift = kOpen.size();
  }
  if (expression.size() > kMaxExpressionBytes) {
    const bool same = expression.size() == options.pattern.size();
    return std::unexpected(
        Error(fmt::format("pattern too large: {} bytes{}, the limit is {} bytes", expression.size(),
                          same ? "" : " as the engine reads it", kMaxExpressionBytes)));
  }
  // Matches keep to a line: `$` and `^` work at line ends, `.` stops at a
  // line feed. A pattern may match the empty string, as in grep.
  unsigned flags = HS_FLAG_MULTILINE | HS_FLAG_ALLOWEMPTY;
  if (options.ignore_case) flags |= HS_FLAG_CASELESS;

  // What a compile would cost is bounded before compiling: it cannot be
  // stopped once begun. -F's escaped bytes are plain text and cost nothing.
  PatternShape shape;
  if (!options.fixed) {
    shape = measure_pattern(options.pattern);
    if (shape.cost > options.max_cost) {
      return std::unexpected(Error(fmt::format(
          "pattern too costly: its repeats, classes and alternatives count {}, the limit is {}",
          shape.cost, options.max_cost)));
    }
    // The pattern alone, before -w's boundaries go round it: a pattern that
    // is not whole on its own could close their group and reach past them.
    hs_expr_info_t* info = nullptr;
    hs_compile_error_t* failure = nullptr;
    if (hs_expression_info(options.pattern.c_str(), flags, &info, &failure) != HS_SUCCESS) {
      const std::string_view message = failure != nullptr ? failure->message : "unknown failure";
      std::string text = engine_failure_message(message, 0, options.pattern.size(), shape);
      hs_free_compile_error(failure);
      return std::unexpected(Error(std::move(text)));
    }
    // How far apart a match's shortest and longest lengths lie: the width
    // of its bounded repeats, as the engine reads them.
    const unsigned long long spread =
        info->max_width == UINT_MAX ? 0ull
                                    : info->max_width - std::min(info->min_width, info->max_width);
    std::free(info);
    if (spread > options.max_cost) {
      return std::unexpected(Error(fmt::format(
          "pattern too costly: its matches vary in length by up to {} bytes, the limit is {}",
          spread, options.max_cost)));
    }
  }

  hs_database_t* database = nullptr;
  hs_compile_error_t* failure = nullptr;
  if (hs_compile(expression.c_str(), flags, HS_MODE_BLOCK, nullptr, &database, &failure) !=
      HS_SUCCESS) {
    const std::string_view message = failure != nullptr ? failure->message : "unknown failure";
    std::string text = engine_failure_message(message, shift, options.pattern.size(), shape);
    hs_free_compile_error(failure);
    return std::unexpected(Error(std::move(text)));
  }
  GrepPattern pattern(database);
  std::size_t size = 0;
  if (hs_database_size(database, &size) == HS_SUCCESS && size > kMaxCompiledBytes) {
    return std::unexpected(
        Error(fmt::format("pattern too large: it compiles to {} bytes, the limit is {} bytes", size,
                          kMaxCompiledBytes)));
  }
  return pattern;
}

std::expected<bool, Error> GrepPattern::scan_raw(std::string_view text, Scratch& scratch,
                                                 bool (*call)(void*, std::uint64_t),
                                                 void* context) const {
  if (!scratch.ok()) return std::unexpected(Error::out_of_memory());
  struct Relay {
    bool (*call)(void*, std::uint64_t);
    void* context;
  } relay{call, context};
  const auto on_match = [](unsigned, unsigned long long, unsigned long long to, unsigned,
                           void* data) -> int {
    auto* r = static_cast<Relay*>(data);
    return r->call(r->context, to) ? 0 : 1;
  };
  // The engine takes a 32-bit length; callers scan pieces far smaller.
  static const char kNothing = 0;
  const char* data = text.empty() ? &kNothing : text.data();
  const hs_error_t status = hs_scan(database_.get(), data, static_cast<unsigned>(text.size()), 0,
                                    scratch.get(), on_match, &relay);
  if (status == HS_SUCCESS) return true;
  if (status == HS_SCAN_TERMINATED) return false;
  return std::unexpected(Error(fmt::format("the pattern engine failed (status {})", status)));
}

} // namespace xra
