/*
 * Turns one HTTP request into one answer. answer_request sends paths under /api/ to answer_api and
 * looks other paths up among the page's files. answer_api finds the row of kRoutes for the path,
 * takes the current mount, has refuse_rewritten compare the archives that row reads with the disk,
 * and then calls the row's handler. A handler that takes a query parses it first and returns the
 * parser's refusal as its answer, so a producer sees only a parsed query. An answer that streams
 * leaves wrapped together with its mount, because it is sent after answer_api has returned.
 */
#include "serve/api/routes.hpp"

#include "serve/api/answers.hpp"
#include "serve/transport/assets.hpp"
#include "serve/transport/json_answer.hpp"
#include "serve/transport/url.hpp"
#include "tool_common/json_writer.hpp"

#include <fmt/format.h>

namespace xra {

namespace {

// A streamed answer holds the mount it reads: a remount while it is sent
// frees nothing it uses. The stream goes before the mount.
class HeldBody final : public BodyStream {
public:
  HeldBody(std::shared_ptr<const Mount> mount, std::unique_ptr<BodyStream> body)
      : mount_(std::move(mount)), body_(std::move(body)) {}
  bool prepare() override { return body_->prepare(); }
  unsigned status() const override { return body_->status(); }
  std::uint64_t size() const override { return body_->size(); }
  std::expected<std::span<const char>, std::string> next() override { return body_->next(); }

private:
  // Members are destroyed in reverse order of declaration, so body_ must stay declared below
  // mount_.
  std::shared_ptr<const Mount> mount_;
  std::unique_ptr<BodyStream> body_;
};

// A handler of one JSON document: parse, then produce into the writer.
template <auto parse, auto produce> HttpAnswer json_handler(ApiRequest& request) {
  // The archive count goes to the parser so that a number past the last archive is refused before
  // produce looks it up in the mount.
  auto query = parse(request.query, request.mount->archives());
  if (!query) return std::move(query.error());
  tool_common::JsonWriter json;
  // A producer may fail after writing part of its document. The writer is dropped then and the
  // error becomes the whole answer, so no half document is sent.
  if (auto written = produce(*request.mount, *query, json); !written) {
    return std::move(written.error());
  }
  return ok(json);
}

// A handler whose producer makes the whole answer, maybe a stream.
template <auto parse, auto produce> HttpAnswer answer_handler(ApiRequest& request) {
  auto query = parse(request.query, request.mount->archives());
  if (!query) return std::move(query.error());
  return produce(*request.mount, *query);
}

// Never ready: a HEAD sends its headers at once, without a length.
class HeadersOnly final : public BodyStream {
public:
  bool prepare() override { return false; }
  std::uint64_t size() const override { return 0; }
  std::expected<std::span<const char>, std::string> next() override {
    return std::span<const char>{};
  }
};

// A HEAD starts no compile: abandoned at once, it would still hold one of
// the few compile slots that searches wait for.
HttpAnswer grep_handler(ApiRequest& request) {
  // HEAD is parsed as well, so a wrong parameter gets the same refusal as with GET.
  auto query = parse_grep_query(request.query, request.mount->archives());
  if (!query) return std::move(query.error());
  if (!request.head) return grep_answer(*request.mount, *query);
  HttpAnswer answer;
  // grep_answer is not called for a HEAD, so the content type has to be set here.
  answer.content_type = "application/json";
  answer.stream = std::make_unique<HeadersOnly>();
  return answer;
}

HttpAnswer live_handler(ApiRequest& request) {
  request.live.refresh();
  return request.live.live();
}

HttpAnswer remount_handler(ApiRequest& request) {
  return request.live.remount();
}

HttpAnswer stack_handler(ApiRequest& request) {
  request.live.refresh();
  StackNews news{request.live.generation(), {}};
  // Of the changes on disk, only paths marked "added" go into the news; the others are passed
  // over.
  for (const DiskChange& change : request.live.changes()) {
    if (change.on_disk == "added") news.added.push_back(change.path);
  }
  tool_common::JsonWriter json;
  write_stack(*request.mount, news, json);
  return ok(json);
}

// Not made from answer_handler, because entry_answer takes the shared cache as well as the mount
// and the query.
HttpAnswer entry_handler(ApiRequest& request) {
  auto query = parse_entry_query(request.query, request.mount->archives());
  if (!query) return std::move(query.error());
  return entry_answer(*request.mount, request.cache, *query);
}

// The shape of json_handler, written out because write_diff takes the cache too.
HttpAnswer diff_handler(ApiRequest& request) {
  auto query = parse_diff_query(request.query, request.mount->archives());
  if (!query) return std::move(query.error());
  tool_common::JsonWriter json;
  if (auto written = write_diff(*request.mount, *request.cache, *query, json); !written) {
    return std::move(written.error());
  }
  return ok(json);
}

// Each path has one row. The Fresh value has to cover the archives the handler reads, since
// refuse_rewritten checks no others. The catalog and token rows say Never because their producers
// read the mount's catalog and no archive. Parser and producer are template arguments, so each
// instance is a plain function that fits the table's handler pointer.
constexpr Route kRoutes[] = {
    {"/api/live", "GET", Fresh::Never, live_handler},
    {"/api/remount", "POST", Fresh::Never, remount_handler, "a remount"},
    {"/api/stack", "GET", Fresh::Never, stack_handler},
    {"/api/archive", "GET", Fresh::Archive, json_handler<parse_archive_query, write_archive_page>},
    {"/api/entry", "GET", Fresh::StackOfArchive, entry_handler},
    {"/api/raw", "GET", Fresh::Archive, answer_handler<parse_raw_query, raw_answer>},
    {"/api/compare", "GET", Fresh::Pair, answer_handler<parse_compare_query, compare_answer>},
    {"/api/conflicts", "GET", Fresh::Stack, json_handler<parse_conflicts_query, write_conflicts>},
    {"/api/catalog", "GET", Fresh::Never, json_handler<parse_catalog_query, write_catalog>},
    {"/api/token", "GET", Fresh::Never, json_handler<parse_token_query, write_token>},
    {"/api/diff", "GET", Fresh::DiffSides, diff_handler},
    {"/api/which", "GET", Fresh::StackOfArchive, json_handler<parse_which_query, write_which>},
    {"/api/find", "GET", Fresh::StackOfArchive, json_handler<parse_find_query, write_find>},
    {"/api/grep", "GET", Fresh::Stack, grep_handler},
};

// The archives [first, first + count) of the API's numbering.
struct Run {
  std::size_t first;
  std::size_t count;
};

// Runs before the handler has parsed the query, so a number that is malformed or too large adds no
// run here and is left for the handler's parser to refuse. With three archives, a=0 and b=7 give
// the single run {0, 1}.
std::vector<Run> fresh_runs(const Mount& mount, Fresh fresh, const Query& query) {
  std::vector<Run> runs;
  const auto one = [&](std::string_view name) {
    // UINT64_MAX is never below archives(), so a number that comes out as that value adds nothing.
    if (const auto n = query.number(name, UINT64_MAX); n && *n < mount.archives()) {
      runs.push_back({static_cast<std::size_t>(*n), 1});
    }
  };
  // Widens one archive number to its whole stack: for a stack of two archives that starts at
  // number 3, both 3 and 4 give {3, 2}. A number without a slot adds nothing.
  const auto stack_of = [&](std::uint64_t number) {
    if (const auto at = mount.slot(number))
      runs.push_back({at->first, at->stack->sources().size()});
  };
  switch (fresh) {
  case Fresh::Never:
    break;
  case Fresh::Archive:
    one("archive");
    break;
  case Fresh::Pair:
    one("a");
    one("b");
    break;
  case Fresh::StackOfArchive:
    if (const auto n = query.number("archive", 0)) stack_of(*n);
    break;
  case Fresh::Stack:
    stack_of(0);
    break;
  case Fresh::DiffSides:
    // One of the two parameters is enough to leave the command line's sides. With neither given,
    // the run spans every archive mounted.
    if (query.text("old") || query.text("new")) {
      one("old");
      one("new");
    } else {
      runs.push_back({0, mount.archives()});
    }
    break;
  }
  return runs;
}

// 409 when an archive the answer reads was written to since the mount:
// its open file no longer holds the bytes its mounted index describes.
std::optional<HttpAnswer> refuse_rewritten(const Mount& mount, Fresh fresh, const Query& query) {
  for (const Run& run : fresh_runs(mount, fresh, query)) {
    for (std::size_t i = run.first; i < run.first + run.count; ++i) {
      // Only "changed" refuses; an archive in another state is still read. The first changed one
      // found ends the search, and the answer names it by number and path.
      if (mount.on_disk(i) != "changed") continue;
      tool_common::JsonWriter json;
      json.begin_object()
          .field("error", fmt::format("{} was written to after xra serve mounted it, so its bytes "
                                      "are no longer those its index describes; remount to read "
                                      "it",
                                      mount.shown(i)))
          .field("index", static_cast<std::uint64_t>(i))
          .field("path", mount.shown(i))
          .field("on_disk", "changed")
          .end_object();
      return HttpAnswer{409, "application/json", json.take(), {}, {}};
    }
  }
  return std::nullopt;
}

// The refusals come in a fixed order, and the first that applies is the answer: 400 for a bad
// escape, 404 for an unknown path, 405 for a wrong method, 409 for a rewritten archive. What the
// handler refuses comes last.
HttpAnswer answer_api(LiveStack& live, std::string_view method, const Target& target) {
  const auto query = Query::parse(target.query);
  if (!query) return failure(400, "the query holds a malformed % escape");
  const Route* route = nullptr;
  for (const Route& candidate : kRoutes) {
    if (candidate.path == target.path) route = &candidate;
  }
  if (!route) return failure(404, "no such API path");
  // HEAD passes only where the row says GET. A GET of /api/remount gets "a remount is asked for
  // with POST" and an Allow header of POST.
  if (route->method != method && !(route->method == "GET" && method == "HEAD")) {
    auto refused = failure(405, fmt::format("{} is asked for with {}", route->what, route->method));
    refused.headers.emplace_back("Allow", std::string(route->method));
    return refused;
  }
  try {
    // One mount is held for the whole call, so the check against the disk and the handler see the
    // same archives even if a remount replaces the live one in between.
    const std::shared_ptr<const Mount> mount = live.mount();
    if (auto refused = refuse_rewritten(*mount, route->fresh, *query)) return std::move(*refused);
    const std::shared_ptr<MountCache> cache = live.cache();
    // ApiRequest holds references to these locals, so a handler must not keep it beyond its own
    // call.
    ApiRequest request{*query, mount, cache, live, method == "HEAD"};
    HttpAnswer answer = route->handler(request);
    // The local mount pointer ends with this function, while the stream is read later; the wrapper
    // carries a share of the mount along.
    if (answer.stream) answer.stream = std::make_unique<HeldBody>(mount, std::move(answer.stream));
    return answer;
  } catch (const std::bad_alloc&) {
    // Covers the check and the building of the answer. A stream produces its pieces after this
    // block has been left, so running out of memory there does not end up here.
    return failure(500, "out of memory");
  }
}

// A path is only compared with the listed assets, and "/" is the one alias. Null means that no
// asset has this path.
const WebAsset* find_asset(std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const WebAsset& asset : web_assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

} // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const Route> api_routes() {
  return kRoutes;
}

HttpAnswer answer_request(LiveStack& live, const GuardRequest& request) {
  const Target target = split_target(request.target);
  if (target.path.starts_with("/api/")) return answer_api(live, request.method, target);
  if (const WebAsset* asset = find_asset(target.path)) {
    return {200, std::string(asset->content_type), std::string(asset->body), {}, {}};
  }
  // Browsers ask for an icon on every load; an empty answer keeps a 404 out
  // of their console. The page's policy forbids an inline data: icon.
  if (target.path == "/favicon.ico") return {204, "image/x-icon", "", {}, {}};
  return {404, "text/plain; charset=utf-8", "No such page.\n", {}, {}};
}

} // namespace xra
