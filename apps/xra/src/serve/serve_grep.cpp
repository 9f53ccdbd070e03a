#include "serve/grep_page.hpp"
#include "serve/pattern_wait.hpp"
#include "serve/serve_answer.hpp"
#include "serve/serve_content.hpp"
#include "serve/serve_url.hpp"

#include <fmt/format.h>

// The find box's contents mode: a page of xra grep's matches over the
// served copies of the stack.
namespace xra {

namespace {

// A page stops at this many contents bytes searched, or this long after it
// began, at the end of an entry; the page asks for the next one.
constexpr std::uint64_t kPageBytes = std::uint64_t{64} << 20;
constexpr std::chrono::milliseconds kPageTime{500};
// Searching goes on across turns of the server's loop, this long in each.
constexpr std::chrono::microseconds kSlice{2000};
// Of a long line, this much is shown.
constexpr std::size_t kLineBytes = 512;
// A pattern compiles beside the loop, for this long at most, and no more
// than this many at once (abandoned ones count until they end).
constexpr std::chrono::milliseconds kCompileTime{2000};
constexpr std::size_t kCompiles = 2;

// "1" is on; absent, empty or "0" is off.
std::optional<bool> flag_param(std::string_view query, std::string_view name) {
  const auto value = query_param(query, name).value_or("");
  if (value.empty() || value == "0") return false;
  if (value == "1") return true;
  return std::nullopt;
}

} // namespace

HttpAnswer ServeContent::grep(std::string_view query) const {
  PatternOptions options;
  options.pattern = query_param(query, "pattern").value_or("");
  if (options.pattern.empty()) return failure(400, "a contents search needs a pattern");
  const auto fixed = flag_param(query, "fixed");
  const auto icase = flag_param(query, "icase");
  const auto word = flag_param(query, "word");
  const auto utf16 = flag_param(query, "utf16le");
  if (!fixed || !icase || !word || !utf16) {
    return failure(400, "fixed, icase, word and utf16le are 0 or 1");
  }
  options.fixed = *fixed;
  options.ignore_case = *icase;
  options.word = *word;
  options.max_cost = served_pattern_cost();
  const auto limit = number_param(query, "limit", 100);
  if (!limit || *limit == 0) return failure(400, "limit is a whole number above 0");
  std::optional<GrepCursor> from;
  if (const auto cursor = query_param(query, "from"); cursor && !cursor->empty()) {
    from = GrepCursor::parse(*cursor);
    if (!from) return failure(400, "from is not a cursor a page of this search gave");
  }
  auto job = PatternJob::start(std::move(options), kCompiles);
  if (!job) {
    auto busy = failure(503, fmt::format("too many patterns are compiling: the limit is {} at "
                                         "once; try again shortly",
                                         kCompiles));
    busy.headers.emplace_back("Retry-After", "1");
    return busy;
  }

  std::vector<quellmark_content::ViewSource> sources;
  std::vector<std::size_t> numbers;
  for (std::size_t i = 0; i < repository_.sources().size(); ++i) {
    sources.push_back({shown_[i], repository_.sources()[i].reader()});
    numbers.push_back(i);
  }
  const GrepPage::Limits limits{std::min(*limit, kMaxPage), kPageBytes, kPageTime, kSlice,
                                kLineBytes};
  HttpAnswer answer;
  answer.content_type = "application/json";
  answer.stream = std::make_unique<PatternWait>(
      std::move(*job), kCompileTime, kSlice,
      [utf16 = *utf16, sources = std::move(sources), numbers = std::move(numbers),
       from = std::move(from), limits](GrepPattern pattern) mutable -> std::unique_ptr<BodyStream> {
        return std::make_unique<GrepPage>(std::move(pattern), utf16, std::move(sources),
                                          std::move(numbers), std::move(from), limits);
      });
  return answer;
}

} // namespace xra
