#include "serve/api/answers.hpp"
#include "serve/long/grep_page.hpp"
#include "serve/long/pattern_wait.hpp"
#include "serve/transport/json_answer.hpp"

#include <atomic>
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

std::atomic<std::uint64_t> g_pattern_cost{PatternOptions{}.max_cost};

} // namespace

void set_served_pattern_cost(std::uint64_t cost) {
  g_pattern_cost.store(cost);
}

HttpAnswer grep_answer(const Mount& mount, const GrepQuery& query) {
  PatternOptions options = query.pattern;
  options.max_cost = g_pattern_cost.load();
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
  for (std::size_t i = 0; i < mount.stack().sources().size(); ++i) {
    sources.push_back({mount.shown(i), mount.reader(i)});
    numbers.push_back(i);
  }
  const GrepPage::Limits limits{std::min(query.limit, kMaxPage), kPageBytes, kPageTime, kSlice,
                                kLineBytes};
  HttpAnswer answer;
  answer.content_type = "application/json";
  answer.stream = std::make_unique<PatternWait>(
      std::move(*job), kCompileTime, kSlice,
      [utf16 = query.utf16le, sources = std::move(sources), numbers = std::move(numbers),
       from = query.from, limits](GrepPattern pattern) mutable -> std::unique_ptr<BodyStream> {
        return std::make_unique<GrepPage>(std::move(pattern), utf16, std::move(sources),
                                          std::move(numbers), std::move(from), limits);
      });
  return answer;
}

} // namespace xra
