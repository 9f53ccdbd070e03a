/*
 * Reads an entry's contents forward in time slices and completes a JSON document with a hex page
 * and a text preview of them. prepare() gathers the preview bytes in head_ and the page bytes in
 * page_ as pieces go by, with offset_ kept between calls. Once both ranges are passed, finish()
 * writes them and lets the caller's tail add its fields. A read error ends the document early
 * instead.
 */
#include "serve/long/entry_preview.hpp"

#include <algorithm>

namespace xra {

// The order of the members matters: size_ is read through contents_, as the parameter has been
// moved from, and hex_end_ needs at_. An offset past the end is pulled back: for a size of 500 and
// an asked offset of 1000, at_ is 496 and the page holds the last 4 bytes.
EntryPreview::EntryPreview(std::unique_ptr<tool_common::JsonWriter> json,
                           std::unique_ptr<EntryContents> contents, Layout layout, Tail tail)
    : json_(std::move(json)), contents_(std::move(contents)), tail_(std::move(tail)),
      slice_(layout.slice), size_(contents_->size()), at_(std::min(layout.hex_at, size_) / 16 * 16),
      hex_end_(std::min(at_ + layout.hex_page, size_)),
      text_end_(std::min(layout.text_bytes, size_)), text_limit_(layout.text_bytes),
      hex_page_(layout.hex_page), encoding_(layout.encoding) {}

bool EntryPreview::prepare() {
  if (ready_) return true;
  const auto until = std::chrono::steady_clock::now() + slice_;
  while (offset_ < std::max(hex_end_, text_end_)) {
    // Bytes stored as they are need not be read on the way to the page.
    if (offset_ >= text_end_ && offset_ < at_ && contents_->skip_to(at_)) offset_ = at_;
    auto piece = contents_->next();
    if (!piece) {
      // What was gathered so far is dropped: the document gets the error in place of the hex,
      // content and text fields, and the tail isn't called.
      json_->field("data_error", piece.error().message());
      json_->end_object();
      body_ = json_->take();
      ready_ = true;
      return true;
    }
    // Contents that end before their stated size are shown as far as they go.
    if (piece->empty()) break;
    const std::string_view bytes(reinterpret_cast<const char*>(piece->data()), piece->size());
    // The two ranges may overlap, so the same bytes can go to both strings.
    const auto take = [&](std::string& into, std::uint64_t from, std::uint64_t to) {
      const std::uint64_t lo = std::max(from, offset_);
      const std::uint64_t hi = std::min(to, offset_ + bytes.size());
      if (lo < hi) into.append(bytes.substr(lo - offset_, hi - lo));
    };
    take(head_, 0, text_end_);
    take(page_, at_, hex_end_);
    offset_ += bytes.size();
    // This may give false although all bytes are in; the next call then skips the loop and
    // finishes.
    if (std::chrono::steady_clock::now() >= until) return false;
  }
  finish();
  return true;
}

std::string hex_text(std::string_view bytes) {
  // By table: formatting each byte on its own cost more than the rest of
  // the answer.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A plain char may be negative, which would index outside the table. The byte 0x3F gives "3f".
    const auto byte = static_cast<unsigned char>(bytes[i]);
    hex[2 * i] = kDigits[byte >> 4];
    hex[2 * i + 1] = kDigits[byte & 0xF];
  }
  return hex;
}

void EntryPreview::finish() {
  const std::string hex = hex_text(page_);
  json_->key("hex")
      .begin_object()
      .field("offset", at_)
      .field("page", hex_page_)
      .field("bytes", hex)
      .end_object();
  // What the first bytes say the entry is; text in the encoding asked for,
  // else the one its byte order mark names.
  const ContentKind content = sniff_content(head_);
  // The caller's choice wins over the sniffed encoding, and UTF-8 stands in when the sniffed name
  // doesn't parse.
  const TextEncoding encoding =
      encoding_.value_or(parse_text_encoding(content.encoding).value_or(TextEncoding::Utf8));
  json_->key("content")
      .begin_object()
      .field("kind", content.kind)
      .field("type", content.type)
      .field("extension", content.extension)
      .end_object();
  json_->field("text", decode_text(head_, encoding))
      .field("text_encoding", text_encoding_name(encoding))
      .field("text_truncated", size_ > text_limit_);
  // The tail writes into the still open object, so it must leave it open for end_object() below.
  tail_(*json_);
  json_->end_object();
  body_ = json_->take();
  ready_ = true;
}

} // namespace xra
