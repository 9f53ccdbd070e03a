#pragma once

#include "serve/long/content_sniff.hpp"
#include "serve/long/entry_stream.hpp"
#include "serve/transport/body.hpp"
#include "tool_common/json_writer.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace xra {

// Two lower-case hexadecimal digits per byte, as the hex views send bytes.
std::string hex_text(std::string_view bytes);

// The entry view's answer: the document begun by the caller, then the hex
// page and the text preview read from the contents, then the caller's
// tail. Reaching a page deep inside a compressed entry means decompressing
// everything before it, so each prepare() decompresses for at most `slice`
// and the server answers other clients between slices.
class EntryPreview : public WholeBody {
public:
  struct Layout {
    std::uint64_t hex_at;     // asked offset of the hex page
    std::uint64_t hex_page;   // bytes per hex page
    std::uint64_t text_bytes; // bytes of the text preview
    std::chrono::microseconds slice;
    // The text preview's encoding; by the byte order mark when not given.
    std::optional<TextEncoding> encoding;
  };
  // Writes the fields after the previews; the object is closed after it.
  using Tail = std::function<void(tool_common::JsonWriter&)>;

  EntryPreview(std::unique_ptr<tool_common::JsonWriter> json,
               std::unique_ptr<EntryContents> contents, Layout layout, Tail tail);

  bool prepare() override;

  // The whole document, once prepare() has said it is ready.
  std::string take() { return std::move(body_); }

private:
  void finish();

  std::unique_ptr<tool_common::JsonWriter> json_;
  std::unique_ptr<EntryContents> contents_;
  Tail tail_;
  std::chrono::microseconds slice_;
  std::uint64_t size_;     // of the contents
  std::uint64_t at_;       // start of the hex page, a multiple of 16
  std::uint64_t hex_end_;  // one past it
  std::uint64_t text_end_; // one past the text preview
  std::uint64_t text_limit_;
  std::uint64_t hex_page_;
  std::optional<TextEncoding> encoding_;
  std::uint64_t offset_ = 0; // of the contents read so far
  std::string head_;         // [0, text_end_)
  std::string page_;         // [at_, hex_end_)
};

} // namespace xra
