/*
 * Builds the JSON answer that shows two copies side by side. prepare() is called again until it
 * gives true: a call lets the walk compare for one slice, and the last one turns the walk's
 * result, or its error, into body_ and status_. take() then moves the body out, so it is meant to
 * be called once, after prepare() has given true.
 */
#include "serve/long/compare_answer.hpp"

#include "answers/entry_record.hpp"
#include "serve/long/entry_preview.hpp"
#include "serve/transport/json_answer.hpp"
#include "tool_common/json_writer.hpp"

namespace xra {

CompareAnswer::CompareAnswer(CompareSide a, CompareSide b, std::unique_ptr<CopyCompare> walk,
                             std::uint64_t page, std::chrono::microseconds slice)
    : a_(std::move(a)), b_(std::move(b)), walk_(std::move(walk)), page_(page), slice_(slice) {}

bool CompareAnswer::prepare() {
  if (ready_) return true;
  // The deadline is counted from this call, so the walk gets a whole slice however long the pause
  // since the last one.
  auto done = walk_->run(std::chrono::steady_clock::now() + slice_);
  if (!done) {
    HttpAnswer refused = failure(500, done.error());
    status_ = refused.status;
    body_ = std::move(refused.body);
  } else if (!*done) {
    return false;
  } else {
    // finish() reads the result held inside the walk, so it must run before walk_ is released
    // below.
    finish();
  }
  // The readers are not needed any more.
  walk_.reset();
  ready_ = true;
  return true;
}

void CompareAnswer::finish() {
  const CopyComparison& compared = walk_->result();
  tool_common::JsonWriter json;
  json.begin_object();
  const auto side = [&](std::string_view name, const CompareSide& copy, const std::string& page) {
    json.key(name)
        .begin_object()
        .field("index", copy.index)
        .field("path", copy.path)
        .field("on_disk", copy.on_disk);
    write_entry_fields(json, copy.label, copy.entry, kListedEntry);
    json.field("bytes", hex_text(page)).end_object();
  };
  side("a", a_, compared.a_page);
  side("b", b_, compared.b_page);
  json.field("at", compared.at).field("page", page_);
  // An absent offset is written as null, which keeps it apart from a difference at offset 0.
  const auto offset = [&](std::string_view name, const std::optional<std::uint64_t>& value) {
    json.key(name);
    if (value) {
      json.number(*value);
    } else {
      json.null();
    }
  };
  offset("first_difference", compared.first_difference);
  offset("next_difference", compared.next_difference);
  json.end_object();
  body_ = json.take();
}

HttpAnswer CompareAnswer::take() {
  return {status_, "application/json", std::move(body_), {}, {}};
}

} // namespace xra
