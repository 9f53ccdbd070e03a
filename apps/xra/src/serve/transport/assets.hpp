#pragma once

#include <span>
#include <string_view>

namespace xra {

// A file of the page, embedded at build time from apps/xra/web.
struct WebAsset {
  std::string_view path; // "/index.html"
  std::string_view content_type;
  std::string_view body;
};

std::span<const WebAsset> web_assets();

} // namespace xra
