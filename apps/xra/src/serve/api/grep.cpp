#include "serve/api/answers.hpp"
#include "serve/long/grep_page.hpp"
#include "serve/transport/json_answer.hpp"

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

} // namespace

HttpAnswer grep_answer(const Mount& mount, const GrepQuery& query) {
  const PatternOptions& options = query.pattern;
  auto pattern = GrepPattern::compile(options);
  if (!pattern) return failure(400, pattern.error());

  std::vector<quellmark_content::ViewSource> sources;
  std::vector<std::size_t> numbers;
  for (std::size_t i = 0; i < mount.stack().sources().size(); ++i) {
    sources.push_back({mount.shown(i), mount.reader(i)});
    numbers.push_back(i);
  }
  HttpAnswer answer;
  answer.content_type = "application/json";
  answer.stream = std::make_unique<GrepPage>(
      std::move(*pattern), query.utf16le, std::move(sources), std::move(numbers), query.from,
      GrepPage::Limits{std::min(query.limit, kMaxPage), kPageBytes, kPageTime, kSlice, kLineBytes});
  return answer;
}

} // namespace xra
