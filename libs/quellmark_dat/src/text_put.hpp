#pragma once

#include <cstring>
#include <string_view>

namespace quellmark_dat {

// U+FFFD, what a byte that is not text becomes.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Copies `text` to `out`, which has room for it; returns the end.
inline char* put_text(char* out, std::string_view text) noexcept {
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

} // namespace quellmark_dat
