#pragma once

#include "quellmark_content/radu_emote.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xra {

// Search as you type over a catalog's tokens: a token matches when its
// text, its pose or either emote text holds the needle, ASCII letters
// compared without case. The texts are folded once into one buffer, so a
// search is a scan of that buffer, not a lookup per token.
class CatalogSearch {
public:
  explicit CatalogSearch(const quellmark_content::RaduEmoteCatalog& catalog);

  struct Matches {
    std::vector<std::size_t> first; // token indexes, ascending, at most `limit`
    std::uint64_t total = 0;        // every match
  };
  Matches find(std::string_view needle, std::size_t limit) const;

private:
  static constexpr std::size_t kFields = 4; // token, pose, my_emote, other_emote

  std::string folded_;                      // each field followed by a zero byte
  std::vector<std::uint32_t> field_starts_; // kFields per token, then the end
};

} // namespace xra
