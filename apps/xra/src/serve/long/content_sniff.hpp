#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace xra {

// What an entry's first bytes say it holds, for the page's preview and the
// type and file name of its download. Images are told by their magic bytes
// alone; SVG is text, so that no script in it ever runs as an image.
struct ContentKind {
  std::string_view kind;      // "image", "text" or "data"
  std::string_view type;      // the Content-Type a download is sent with
  std::string_view extension; // a download's file name ends with it
  std::string_view encoding;  // text's, by its byte order mark or as UTF-8; else empty
};

ContentKind sniff_content(std::string_view head);

enum class TextEncoding { Utf8, Utf16Le, Utf16Be, Windows1252 };

// "utf-8", "utf-16le", "utf-16be" or "windows-1252".
std::optional<TextEncoding> parse_text_encoding(std::string_view name);
std::string_view text_encoding_name(TextEncoding encoding);

// `bytes` as UTF-8, without a leading byte order mark; what cannot be
// decoded (an odd last byte, a lone surrogate) becomes U+FFFD.
std::string decode_text(std::string_view bytes, TextEncoding encoding);

} // namespace xra
