#include "serve/live_stack.hpp"

#include "serve/serve_answer.hpp"
#include "serve/serve_url.hpp"
#include "tool_common/json_writer.hpp"

#include "quellmark_content/error_report.hpp"

#include <utility>

namespace xra {

using quellmark_content::Error;

namespace {

// A streamed answer holds the mount it reads: a remount while it is sent
// frees nothing it uses. The stream goes before the mount.
class HeldBody final : public BodyStream {
public:
  HeldBody(std::shared_ptr<const ServeContent> content, std::unique_ptr<BodyStream> body)
      : content_(std::move(content)), body_(std::move(body)) {}
  bool prepare() override { return body_->prepare(); }
  unsigned status() const override { return body_->status(); }
  std::uint64_t size() const override { return body_->size(); }
  std::expected<std::span<const char>, std::string> next() override { return body_->next(); }

private:
  std::shared_ptr<const ServeContent> content_;
  std::unique_ptr<BodyStream> body_;
};

} // namespace

std::expected<std::unique_ptr<LiveStack>, Error>
LiveStack::open(std::filesystem::path stack, std::optional<std::filesystem::path> other) {
  auto content = ServeContent::open(stack, other);
  if (!content) return std::unexpected(std::move(content.error()));
  std::unique_ptr<LiveStack> live(new LiveStack());
  live->stack_path_ = std::move(stack);
  live->other_path_ = std::move(other);
  live->adopt(std::move(*content));
  return live;
}

void LiveStack::adopt(std::shared_ptr<const ServeContent> content) {
  content_ = std::move(content);
  // Watched before the first look, so that nothing falls between them.
  // The mount has just taken the stamps: the first look waits for the first
  // question, so a large stack is not looked over twice before serving.
  watch_ = std::make_unique<StackWatch>();
  content_->watch(*watch_);
  changes_.clear();
  looked_ = false;
}

void LiveStack::refresh() {
  // Without a complete watch every question looks again.
  const bool touched = watch_->changed();
  if (looked_ && !touched && watch_->active()) return;
  looked_ = true;
  auto changes = content_->disk_changes();
  if (changes == changes_) return;
  changes_ = std::move(changes);
  ++generation_;
}

HttpAnswer LiveStack::handle(std::string_view method, std::string_view path,
                             std::string_view query) {
  if (!query_well_formed(query)) return failure(400, "the query holds a malformed % escape");
  if (path == "/api/remount") {
    if (method != "POST") {
      auto refused = failure(405, "a remount is asked for with POST");
      refused.headers.emplace_back("Allow", "POST");
      return refused;
    }
    return remount();
  }
  if (path == "/api/live") {
    refresh();
    return live();
  }
  StackNews news;
  if (path == "/api/stack") {
    refresh();
    news.generation = generation_;
    for (const DiskChange& change : changes_) {
      if (change.on_disk == "added") news.added.push_back(change.path);
    }
  }
  HttpAnswer answer = content_->handle(path, query, news);
  if (answer.stream) answer.stream = std::make_unique<HeldBody>(content_, std::move(answer.stream));
  return answer;
}

HttpAnswer LiveStack::live() {
  tool_common::JsonWriter json;
  json.begin_object().field("generation", generation_).field("mount", mount_);
  json.key("changes").begin_array();
  for (const DiskChange& change : changes_) {
    json.begin_object().field("path", change.path).field("on_disk", change.on_disk);
    json.key("archive");
    if (change.archive) {
      json.number(static_cast<std::uint64_t>(*change.archive));
    } else {
      json.null();
    }
    json.end_object();
  }
  json.end_array().key("remount_error");
  if (remount_error_) {
    json.string(*remount_error_);
  } else {
    json.null();
  }
  json.end_object();
  return ok(json);
}

HttpAnswer LiveStack::remount() {
  // The same paths and rules as at start; a failure leaves the stack served
  // as it was, and says why.
  auto content = ServeContent::open(stack_path_, other_path_);
  ++generation_;
  // NEW mounted before and lost now is a failure too, as for the stack.
  if (content && (*content)->other_error() && !content_->other_error()) {
    content = std::unexpected(Error(*(*content)->other_error()).context("cannot mount NEW again"));
  }
  if (!content) {
    HttpAnswer refused = failure(500, content.error());
    remount_error_ = quellmark_content::format_error_report(content.error());
    while (!remount_error_->empty() && remount_error_->back() == '\n')
      remount_error_->pop_back();
    refresh();
    return refused;
  }
  remount_error_.reset();
  ++mount_;
  adopt(std::move(*content));
  return live();
}

} // namespace xra
