/*
 * Tells from leading bytes whether content is an image, text or data, and turns text in four
 * encodings into UTF-8. sniff_content() tries the image signatures first, then the UTF-16 byte
 * order marks, and last a check of up to 4096 bytes as UTF-8; what fails them all is data. The
 * encoding it names can be passed through parse_text_encoding() to decode_text(), which replaces
 * what it can't decode and doesn't fail. Nothing here keeps state between calls.
 */
#include "serve/long/content_sniff.hpp"

#include "quellmark_dat/text_decode.hpp"
#include "quellmark_dat/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace xra {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
constexpr std::size_t kSample = 4096; // bytes looked at to tell text from data

// Little-endian, so the bytes 28 00 00 00 give 40. The caller makes sure that four bytes are there
// from `at` on.
std::uint32_t u32le(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i)
    v |= std::uint32_t{static_cast<unsigned char>(b[at + i])} << (8 * i);
  return v;
}

bool is_bmp(std::string_view head) {
  // "BM" alone starts words too: the reserved fields are zero and the
  // info header has one of its known sizes.
  if (head.size() < 18 || !head.starts_with("BM") || u32le(head, 6) != 0) return false;
  // The info header's size takes the four bytes from offset 14, right after the file header, hence
  // the 18 bytes asked for above.
  constexpr std::array<std::uint32_t, 6> kInfoSizes{12, 40, 52, 56, 108, 124};
  return std::ranges::find(kInfoSizes, u32le(head, 14)) != kInfoSizes.end();
}

std::optional<ContentKind> image(std::string_view head) {
  if (head.starts_with("\x89PNG\r\n\x1A\n")) return ContentKind{"image", "image/png", "png", ""};
  if (head.starts_with("\xFF\xD8\xFF")) return ContentKind{"image", "image/jpeg", "jpg", ""};
  if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) {
    return ContentKind{"image", "image/gif", "gif", ""};
  }
  // RIFF is a container for other formats too: bytes 4 to 7 hold a length, and the four after them
  // tell WebP from the rest.
  if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP") {
    return ContentKind{"image", "image/webp", "webp", ""};
  }
  if (is_bmp(head)) return ContentKind{"image", "image/bmp", "bmp", ""};
  return std::nullopt;
}

// UTF-8 without NUL or control bytes other than whitespace and escape; a
// sequence cut off by the end of the sample counts as text.
bool looks_like_text(std::string_view sample, bool cut) {
  // Bytes from 0x80 up pass this loop and are left to the UTF-8 check below it.
  for (const char ch : sample) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0x7F ||
        (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != 0x1B)) {
      return false;
    }
  }
  const auto error = quellmark_dat::validate_utf8(sample);
  // An unfinished last sequence is forgiven only when more bytes followed the sample; at the end
  // of the bytes given it makes the content data.
  return !error || (cut && !error->error_len);
}

// An XML declaration opens other documents as well, so an <svg tag must also be found. The search
// sees just the text passed in, which is the sample: a tag that starts later than that is missed,
// and the content is plain text.
bool is_svg(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  text.remove_prefix(start);
  if (!text.starts_with("<svg") && !text.starts_with("<?xml") &&
      !text.starts_with("<!DOCTYPE svg")) {
    return false;
  }
  return text.find("<svg") != std::string_view::npos;
}

void append_code_point(std::string& out, char32_t cp) {
  quellmark_dat::append_utf8(out, cp);
}

} // namespace

ContentKind sniff_content(std::string_view head) {
  if (auto found = image(head)) return *found;
  // The UTF-16 marks are tested before the text check, which would refuse them: 0xFF and 0xFE
  // never occur in UTF-8.
  if (head.starts_with(kUtf16LeBom)) {
    return {"text", "text/plain; charset=utf-16le", "txt", "utf-16le"};
  }
  if (head.starts_with(kUtf16BeBom)) {
    return {"text", "text/plain; charset=utf-16be", "txt", "utf-16be"};
  }
  std::string_view body = head;
  if (body.starts_with(kUtf8Bom)) body.remove_prefix(kUtf8Bom.size());
  const bool cut = body.size() > kSample;
  const std::string_view sample = body.substr(0, kSample);
  // A UTF-8 mark settles the matter as text, even with control bytes or nothing at all after it.
  // Without the mark, an empty head is data.
  if (!head.starts_with(kUtf8Bom) && (sample.empty() || !looks_like_text(sample, cut))) {
    return {"data", "application/octet-stream", "bin", ""};
  }
  if (is_svg(sample)) return {"text", "text/plain; charset=utf-8", "svg", "utf-8"};
  return {"text", "text/plain; charset=utf-8", "txt", "utf-8"};
}

std::optional<TextEncoding> parse_text_encoding(std::string_view name) {
  if (name == "utf-8") return TextEncoding::Utf8;
  if (name == "utf-16le") return TextEncoding::Utf16Le;
  if (name == "utf-16be") return TextEncoding::Utf16Be;
  if (name == "windows-1252") return TextEncoding::Windows1252;
  return std::nullopt;
}

std::string_view text_encoding_name(TextEncoding encoding) {
  switch (encoding) {
  case TextEncoding::Utf8:
    return "utf-8";
  case TextEncoding::Utf16Le:
    return "utf-16le";
  case TextEncoding::Utf16Be:
    return "utf-16be";
  case TextEncoding::Windows1252:
    return "windows-1252";
  }
  // Reached only with a value that is none of the enumerators, since each of those returns above.
  return "utf-8";
}

std::string decode_text(std::string_view bytes, TextEncoding encoding) {
  if (encoding == TextEncoding::Utf8) {
    if (bytes.starts_with(kUtf8Bom)) bytes.remove_prefix(kUtf8Bom.size());
    return quellmark_dat::to_utf8_lossy(bytes);
  }
  if (encoding == TextEncoding::Windows1252) {
    // Every byte is a character: the catalog's own decoder's table.
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes)
      append_code_point(out, quellmark_dat::windows1252_code_point(static_cast<std::uint8_t>(c)));
    return out;
  }
  const bool little = encoding == TextEncoding::Utf16Le;
  if (bytes.starts_with(little ? kUtf16LeBom : kUtf16BeBom)) bytes.remove_prefix(2);
  // Reads two bytes, so at + 1 must lie inside `bytes`. For 41 00 it gives 0x0041 in little-endian
  // order and 0x4100 in big-endian order.
  const auto unit = [&](std::size_t at) -> char16_t {
    const auto a = static_cast<unsigned char>(bytes[at]);
    const auto b = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<char16_t>(little ? (b << 8 | a) : (a << 8 | b));
  };
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const char16_t u = unit(i);
    // i + 3 is the last byte of a whole pair, so unit(i + 2) stays inside the bytes. The units
    // D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const char16_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_code_point(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A surrogate without its partner uses up just its own two bytes, so the unit after it is
    // still decoded for itself.
    append_code_point(out, u >= 0xD800 && u <= 0xDFFF ? U'\uFFFD' : char32_t{u});
  }
  // The loop takes two bytes at a time, so one is left over here just when the length is odd.
  if (i < bytes.size()) append_code_point(out, U'\uFFFD');
  return out;
}

} // namespace xra
