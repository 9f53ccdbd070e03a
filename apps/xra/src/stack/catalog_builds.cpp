#include "stack/catalog_builds.hpp"

#include "answers/catalog_change.hpp"
#include "base/file_io.hpp"
#include "stack/content_mount.hpp"

#include "quellmark_dat/display_path.hpp"
#include "quellmark_dat/file_type/chat_pose_table.hpp"
#include "tool_common/json_writer.hpp"
#include "tool_common/mount.hpp"

#include <fmt/format.h>

#include <deque>
#include <future>
#include <unistd.h>
#include <utility>

namespace xra {

using quellmark_content::ContentRepository;
using quellmark_content::Error;
using quellmark_content::RaduEmoteCatalog;
using quellmark_content::ResolvedRaduEmote;

namespace {

// One build's catalog as posecat reads it, and which archive served its
// chat pose table.
struct CatalogBuild {
  std::string source;      // the stack's source label
  std::string served_by;   // the serving archive, displayed
  std::string served_path; // the same, native
  bool fallback = false;
  RaduEmoteCatalog catalog;

  CatalogSideRecord side() const { return {source, served_by, served_path, fallback}; }
};

using BuildRead = std::expected<CatalogBuild, Error>;

// Reads the mounted build's catalog: any thread may, as the archives are
// only read at offsets. The failure is posecat's for the same content.
BuildRead read_build(ContentRepository repository) {
  auto catalog = repository.read_radu_emote_catalog();
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  // The table was just served, so the same question has the same answer.
  auto serving = repository.serving(
      {quellmark_dat::kChatPoseTableNamespace, quellmark_dat::kChatPoseTableFileId});
  if (!serving) return std::unexpected(std::move(serving.error()));
  if (!serving->served) [[unlikely]] // the archives changed in between
    return std::unexpected(quellmark_content::repository::missing_asset_error(
        {quellmark_dat::kChatPoseTableNamespace, quellmark_dat::kChatPoseTableFileId},
        "chat pose table", repository.source_label()));
  const auto& served = repository.sources()[*serving->served];
  return CatalogBuild{repository.source_label().value_or(std::string()), served.shown(),
                      served.native_path(), serving->served_holding().metadata.fallback,
                      std::move(*catalog)};
}

// A build being read: mounted here, on the calling thread (mounting writes
// log records), and read on a thread of its own.
std::future<BuildRead> start_read(const std::filesystem::path& path) {
  auto repository = mount_as_posecat(path);
  if (!repository) {
    std::promise<BuildRead> failed;
    failed.set_value(std::unexpected(std::move(repository.error())));
    return failed.get_future();
  }
  return std::async(std::launch::async, read_build, std::move(*repository));
}

bool serving_changed(const CatalogBuild& a, const CatalogBuild& b) {
  return a.fallback != b.fallback ||
         archive_file_name(a.served_path) != archive_file_name(b.served_path);
}

// Compares two builds into `sink`; true when anything changed.
bool compare_builds(const CatalogBuild& a, const CatalogBuild& b, const CatalogFilter& filter,
                    CatalogChangeSink& sink) {
  const CatalogDiff diff = diff_catalogs(a.catalog, b.catalog);
  const CatalogDiffHead head{a.side(), b.side(), serving_changed(a, b), diff.counts};
  emit_catalog_diff(head, diff, a.catalog, b.catalog, filter, sink);
  return head.serving_changed || diff.counts.any();
}

// The end of the output: a failed write is a failure of no build's.
std::expected<void, BuildFailure> finish_comparison(Output& out) {
  auto flushed = finish(out);
  if (!flushed) return std::unexpected(BuildFailure{std::string(), std::move(flushed.error())});
  return {};
}

} // namespace

std::expected<bool, BuildFailure> run_catalog_diff(const std::filesystem::path& old_path,
                                                   const std::filesystem::path& new_path,
                                                   const CatalogFilter& filter, bool json) {
  // Both are mounted before either is read, and read side by side.
  auto old_read = start_read(old_path);
  auto new_read = start_read(new_path);
  BuildRead old_build = old_read.get();
  BuildRead new_build = new_read.get();
  if (!old_build) {
    return std::unexpected(BuildFailure{
        fmt::format("the old side, {}, could not be read:", quellmark_dat::display_path(old_path)),
        std::move(old_build.error())});
  }
  if (!new_build) {
    return std::unexpected(BuildFailure{
        fmt::format("the new side, {}, could not be read:", quellmark_dat::display_path(new_path)),
        std::move(new_build.error())});
  }

  Output out(STDOUT_FILENO);
  bool changed = false;
  if (json) {
    tool_common::JsonWriter writer(out);
    CatalogJsonSink sink(writer);
    changed = compare_builds(*old_build, *new_build, filter, sink);
  } else {
    CatalogTextSink sink(out);
    changed = compare_builds(*old_build, *new_build, filter, sink);
  }
  if (auto done = finish_comparison(out); !done) return std::unexpected(std::move(done.error()));
  return changed;
}

namespace {

bool same_resolution(const std::optional<ResolvedRaduEmote>& a,
                     const std::optional<ResolvedRaduEmote>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a ||
         (a->pose == b->pose && a->my_emote == b->my_emote && a->other_emote == b->other_emote);
}

// What a history writes at each build after the first, or at every build
// for one token.
class HistoryWriter {
public:
  HistoryWriter(Output& out, bool json, const CatalogFilter& filter,
                const std::optional<std::string>& token)
      : out_(out), json_(json), writer_(out), filter_(filter), token_(token) {
    if (!json_) return;
    writer_.begin_object();
    if (token_) writer_.field("token", *token_);
    writer_.key("steps").begin_array();
  }

  // The build after `before` (none for the first); true when it changed.
  bool next(const CatalogBuild* before, const CatalogBuild& build) {
    if (token_) return token_step(before, build);
    if (before == nullptr) return false;
    if (json_) {
      CatalogJsonSink sink(writer_);
      return compare_builds(*before, build, filter_, sink);
    }
    if (steps_++ != 0) out_.write("\n");
    CatalogTextSink sink(out_);
    return compare_builds(*before, build, filter_, sink);
  }

  void end() {
    if (!json_) return;
    writer_.end_array();
    writer_.end_object();
  }

private:
  bool token_step(const CatalogBuild* before, const CatalogBuild& build) {
    const auto now = build.catalog.resolve(*token_);
    const auto then =
        before != nullptr ? before->catalog.resolve(*token_) : std::optional<ResolvedRaduEmote>();
    if (same_resolution(then, now)) return false;
    const TokenStep step = !then  ? TokenStep::Appears
                           : !now ? TokenStep::Disappears
                                  : TokenStep::Changes;
    const TokenStepRecord record{build.source, step, now};
    if (json_) {
      write_token_step_json(writer_, record);
    } else {
      write_token_step_text(out_, record);
    }
    // Where the token first appears is no change.
    return before != nullptr;
  }

  Output& out_;
  bool json_;
  tool_common::JsonWriter writer_;
  const CatalogFilter& filter_;
  const std::optional<std::string>& token_;
  std::size_t steps_ = 0;
};

} // namespace

std::expected<bool, BuildFailure>
run_catalog_history(const std::vector<std::filesystem::path>& builds, const CatalogFilter& filter,
                    const std::optional<std::string>& token, bool json) {
  // Two builds are read ahead while the one before them is compared and
  // written: both cores busy, and no more than the compared pair and those
  // two in memory, however many builds there are.
  constexpr std::size_t kAhead = 2;
  std::deque<std::future<BuildRead>> reading;
  std::size_t started = 0;
  const auto start_more = [&] {
    while (started < builds.size() && reading.size() < kAhead) {
      reading.push_back(start_read(builds[started++]));
    }
  };

  Output out(STDOUT_FILENO);
  HistoryWriter writer(out, json, filter, token);
  std::optional<CatalogBuild> before;
  bool changed = false;
  for (std::size_t k = 0; k < builds.size(); ++k) {
    start_more();
    BuildRead build = reading.front().get();
    reading.pop_front();
    start_more();
    if (!build) {
      // What was written belongs to the builds before this one.
      (void)out.flush();
      return std::unexpected(
          BuildFailure{fmt::format("build {} of {}, {}, could not be read:", k + 1, builds.size(),
                                   quellmark_dat::display_path(builds[k])),
                       std::move(build.error())});
    }
    changed |= writer.next(before ? &*before : nullptr, *build);
    before = std::move(*build);
    if (out.failed()) break;
  }
  writer.end();
  if (auto done = finish_comparison(out); !done) return std::unexpected(std::move(done.error()));
  return changed;
}

} // namespace xra
