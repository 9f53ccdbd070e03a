#include "serve/api/live_stack.hpp"

#include "serve/transport/json_answer.hpp"
#include "tool_common/json_writer.hpp"

#include "quellmark_content/error_report.hpp"

#include <utility>

namespace xra {

using quellmark_content::Error;

std::expected<std::unique_ptr<LiveStack>, Error>
LiveStack::open(std::filesystem::path stack, std::optional<std::filesystem::path> other) {
  auto mount = Mount::open(stack, other);
  if (!mount) return std::unexpected(std::move(mount.error()));
  std::unique_ptr<LiveStack> live(new LiveStack());
  live->adopt(std::move(*mount));
  return live;
}

void LiveStack::adopt(std::shared_ptr<const Mount> mount) {
  mount_ = std::move(mount);
  cache_ = std::make_shared<MountCache>();
  // Watched before the first look, so that nothing falls between them.
  // The mount has just taken the stamps: the first look waits for the first
  // question, so a large stack is not looked over twice before serving.
  watch_ = std::make_unique<StackWatch>();
  mount_->watch(*watch_);
  changes_.clear();
  looked_ = false;
}

void LiveStack::refresh() {
  // Without a complete watch every question looks again.
  const bool touched = watch_->changed();
  if (looked_ && !touched && watch_->active()) return;
  looked_ = true;
  auto changes = mount_->disk_changes();
  if (changes == changes_) return;
  changes_ = std::move(changes);
  ++generation_;
}

HttpAnswer LiveStack::live() const {
  tool_common::JsonWriter json;
  json.begin_object().field("generation", generation_).field("mount", mount_count_);
  json.key("changes").begin_array();
  for (const DiskChange& change : changes_) {
    json.begin_object().field("path", change.path).field("on_disk", change.on_disk);
    json.key("index");
    if (change.index) {
      json.number(static_cast<std::uint64_t>(*change.index));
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
  // The same paths and rules as at start.
  auto mount = Mount::open(mount_->stack_path(), mount_->other_path());
  ++generation_;
  // NEW mounted before and lost now is a failure too, as for the stack.
  if (mount && (*mount)->other_path() && !(*mount)->other() && mount_->other()) {
    mount = std::unexpected(
        quellmark_content::Error((*mount)->other_error()).context("cannot mount NEW again"));
  }
  if (!mount) {
    HttpAnswer refused = failure(500, mount.error());
    remount_error_ = quellmark_content::format_error_report(mount.error());
    while (!remount_error_->empty() && remount_error_->back() == '\n')
      remount_error_->pop_back();
    refresh();
    return refused;
  }
  remount_error_.reset();
  ++mount_count_;
  adopt(std::move(*mount));
  return live();
}

} // namespace xra
