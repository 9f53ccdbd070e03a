/*
 * Searches the entries of a mounted stack for a pattern and reports matches as lines, counts,
 * keys, JSON or just an exit status. One thread walks the index and numbers each copy to search;
 * an EntryScan per copy writes its results under that number, so that workers can finish in any
 * order. With one thread the walk runs the scans itself, otherwise it feeds workers through a
 * bounded queue. The workers share the Search flags, from which the exit status is worked out
 * after they are joined.
 */
#include "stack/grep.hpp"

#include "base/file_io.hpp"
#include "stack/content_mount.hpp"
#include "stack/entry_search.hpp"
#include "stack/ordered_output.hpp"

#include "quellmark_content/resolved_view.hpp"
#include "quellmark_dat/resource_source.hpp"
#include "tool_common/json_writer.hpp"
#include "tool_common/run.hpp"
#include "tool_common/terminal_escape.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace xra {

using quellmark_content::Error;
using quellmark_content::HeldEntry;
using quellmark_content::ResolvedView;
using quellmark_content::ViewSource;

namespace {

constexpr int kExitMatch = 0;
constexpr int kExitNone = 1;
constexpr int kExitTrouble = 2;

// The entry is a copy, while source points into the view, so the view has to outlive every job.
// run_grep declares it ahead of the queue and the workers for that reason.
struct Job {
  std::size_t index; // output order
  std::string label;
  std::uint32_t file_id;
  std::string key; // key_text
  const ViewSource* source;
  quellmark_dat::XraEntry entry;
  bool serves;
};

// What every worker shares.
struct Search {
  const GrepOptions& options;
  const GrepPattern& pattern;
  OrderedOutput& output;
  bool escape; // standard output is a terminal
  std::atomic<bool> matched{false};
  std::atomic<bool> trouble{false};
  std::atomic<bool> stop{false}; // -q found a match
  std::string last_listed;       // -l: every copy searched lists a key once
};

std::string shown(const Search& search, std::string_view text) {
  return search.escape ? tool_common::escape_for_terminal(text) : std::string(text);
}

// Scans one entry; its output goes to the ordered output under its index.
class EntryScan {
public:
  EntryScan(Search& search, const Job& job, GrepPattern::Scratch& scratch)
      : search_(search), job_(job), scratch_(scratch) {}

  // Each path calls finish exactly once for the job's index, also when nothing matched or the scan
  // was stopped. Indexes are handed out without gaps, so the ordered output hears of every one.
  void run() {
    auto scanned = scan();
    if (!scanned) {
      search_.trouble = true;
      auto error = std::make_shared<Error>(std::move(scanned.error()));
      // The report goes through the ordered output to appear in the entry's place. Flushing first
      // puts the results written before it ahead of it.
      search_.output.finish(job_.index, [error](tool_common::Output& out) {
        out.flush();
        tool_common::write_report(*error);
      });
      return;
    }
    if (lines_ == 0) {
      search_.output.finish(job_.index, nullptr);
      return;
    }
    search_.matched = true;
    std::string end;
    if (search_.options.quiet || search_.options.json) {
      // Nothing to add: -q prints nothing, --json printed every line.
    } else if (search_.options.list) {
      search_.output.finish(job_.index,
                            [this_search = &search_, key = job_.key,
                             line = shown(search_, job_.key) + "\n"](tool_common::Output& out) {
                              // Remembering one key is enough: walk numbers all copies of a key
                              // consecutively. last_listed is touched only in these callbacks, not
                              // by the scans themselves.
                              if (this_search->last_listed == key) return;
                              this_search->last_listed = key;
                              out.write(line);
                            });
      return;
    } else if (search_.options.count) {
      end = fmt::format("{}:{}\n", prefix(), lines_);
    } else if (binary_lines_ != 0) {
      end = fmt::format("{}: binary entry matches ({})\n", prefix(), binary_lines_);
    }
    search_.output.finish(job_.index,
                          [end = std::move(end)](tool_common::Output& out) { out.write(end); });
  }

private:
  // "KEY ARCHIVE", made at the first match: most entries have none.
  const std::string& prefix() {
    if (prefix_.empty()) {
      prefix_ = fmt::format("{} {}{}", shown(search_, job_.key), job_.serves ? "" : "(shadowed) ",
                            shown(search_, job_.source->shown));
    }
    return prefix_;
  }

  std::expected<void, Error> scan() {
    EntrySearch entry(
        *job_.source->reader, job_.entry, search_.pattern, scratch_, search_.options.utf16le,
        [this](const EntryMatch& match) { return matched_line(match); }, search_.options.limits);
    // The flag carries no other data, so a relaxed load will do: seeing it late costs at most some
    // extra pieces. Jobs still queued after a stop end here without reading anything.
    while (!search_.stop.load(std::memory_order_relaxed)) {
      auto more = entry.step();
      if (!more) return std::unexpected(failure(std::move(more.error())));
      if (!*more) break;
    }
    return {};
  }

  Error failure(Error error) const {
    return std::move(error).context(
        fmt::format("failed to search {} in XRA archive {}", job_.key, job_.source->shown));
  }

  // Handles one match and tells the search whether to go on. lines_ is raised before any early
  // return, since run takes zero to mean no match. With UTF-16LE on, matches in the raw bytes and
  // in the decoded text both come here and both count.
  bool matched_line(const EntryMatch& match) {
    const auto [offset, line, decoded, binary] = match;
    ++lines_;
    const GrepOptions& o = search_.options;
    if (o.quiet) {
      // Ends the other scans and the index walk too, not just this entry.
      search_.stop = true;
      return false;
    }
    // One match settles that the key is listed; only this entry's search ends.
    if (o.list) return false;
    if (o.count) return true;
    if (o.json) {
      std::string record;
      tool_common::JsonWriter json(record, search_.escape);
      json.begin_object(tool_common::JsonWriter::Layout::Inline);
      json.key("namespace").string(job_.label);
      json.key("file_id").string(fmt::format("0x{:08X}", job_.file_id));
      json.key("archive").string(job_.source->shown);
      json.key("serves").boolean(job_.serves);
      json.key("offset").number(offset);
      json.key("encoding").string(decoded ? "utf-16le" : "bytes");
      json.key("binary").boolean(binary);
      if (binary) {
        json.key("line").null();
      } else {
        json.key("line").string(line);
      }
      json.end_object();
      search_.output.write(job_.index, record);
      return true;
    }
    if (binary) {
      // Held back for a single summary line from run. An entry can have both that and printed
      // lines: the letter A in UTF-16LE is 41 00, so the raw bytes look binary while the decoded
      // text does not.
      ++binary_lines_;
      return true;
    }
    search_.output.write(job_.index,
                         fmt::format("{}:{}: {}\n", prefix(), offset, shown(search_, line)));
    return true;
  }

  Search& search_;
  const Job& job_;
  GrepPattern::Scratch& scratch_;
  std::string prefix_;
  std::uint64_t lines_ = 0;
  std::uint64_t binary_lines_ = 0;
};

// Jobs handed from the index walk to the workers, a bounded number at a time.
// A full queue wakes the walk again only once it is half empty, to refill it
// in one go: waking it for every job taken costs a switch between threads
// per entry, which on a virtual machine is as dear as searching a small one.
class JobQueue {
public:
  explicit JobQueue(std::size_t capacity) : capacity_(capacity) {}

  void push(Job job) {
    std::unique_lock lock(mutex_);
    // With 4 threads the capacity is 64: the walk blocks at 64 waiting jobs and resumes at 32. The
    // wait cannot hang after a stop, because workers keep taking jobs even then.
    if (jobs_.size() >= capacity_) {
      space_.wait(lock, [&] { return jobs_.size() <= capacity_ / 2; });
    }
    jobs_.push_back(std::move(job));
    ready_.notify_one();
  }
  std::optional<Job> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !jobs_.empty() || closed_; });
    // Tested before closed_ matters, so jobs queued before close are still handed out; a worker
    // gets nullopt only once the queue is empty.
    if (jobs_.empty()) return std::nullopt;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // Equality is enough to catch the moment: jobs leave one at a time under the lock, so the size
    // passes through this value on its way down from full.
    if (jobs_.size() == capacity_ / 2) space_.notify_one();
    return job;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }

private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable space_;
  std::deque<Job> jobs_;
  bool closed_ = false;
};

// Both filters must pass; an unset type or an empty namespace list lets everything through.
bool wanted(const GrepOptions& options, std::string_view label, const quellmark_dat::XraEntry& e) {
  if (options.type_id && e.type_id != *options.type_id) return false;
  if (options.namespaces.empty()) return true;
  return std::find(options.namespaces.begin(), options.namespaces.end(), label) !=
         options.namespaces.end();
}

// Walks the stack's keys in order and hands each copy to search to `take`.
// An error when the index walk fails.
template <typename Take>
std::expected<void, Error> walk(ResolvedView& view, const GrepOptions& options,
                                const std::atomic<bool>& stop, Take&& take) {
  std::size_t index = 0;
  while (!stop.load(std::memory_order_relaxed)) {
    auto served = view.next();
    if (!served) return std::unexpected(std::move(served.error()));
    if (!*served) break;
    const std::string label((*served)->namespace_->as_str());
    const std::uint32_t file_id = (*served)->entry.file_id;
    std::string key = quellmark_dat::key_text({label, file_id});
    const auto add = [&](std::size_t source, const quellmark_dat::XraEntry& entry) {
      if (!wanted(options, label, entry)) return;
      // The index grows only for copies that pass the filter, which keeps the numbering free of
      // gaps. A copy serves when its source is the one the view resolved the key to; the others
      // are labelled as shadowed.
      take(Job{index++, label, file_id, key, &view.source(source), entry,
               source == (*served)->source});
    };
    if (options.all_copies) {
      for (const HeldEntry& held : view.holders())
        add(held.source, held.entry);
    } else {
      add((*served)->source, (*served)->entry);
    }
  }
  return {};
}

} // namespace

int run_grep(const GrepOptions& options) {
  auto pattern = GrepPattern::compile(options.pattern);
  if (!pattern) return tool_common::fail(pattern.error(), kExitTrouble);
  auto sources = mounted_view(options.path);
  if (!sources) return tool_common::fail(sources.error(), kExitTrouble);
  ResolvedView view(std::move(*sources));

  Output out(STDOUT_FILENO);
  OrderedOutput ordered(out);
  Search search{options, *pattern, ordered, out.escapes(), {}, {}, {}, {}};
  // More workers than cores only take turns and switch between threads.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // A request for 8 threads on 4 cores gives 4. hardware_concurrency may return 0 when it cannot
  // tell, hence the floor of one.
  const unsigned threads = options.threads != 0 ? std::min(options.threads, cores) : cores;

  std::expected<void, Error> walked;
  if (threads == 1) {
    GrepPattern::Scratch scratch(*pattern);
    walked =
        walk(view, options, search.stop, [&](Job job) { EntryScan(search, job, scratch).run(); });
  } else {
    JobQueue queue(std::size_t{threads} * 16);
    std::vector<std::jthread> workers;
    for (unsigned i = 0; i < threads; ++i) {
      workers.emplace_back([&] {
        // The engine's scratch space must not be used by two scans at once, so each worker has its
        // own and reuses it from job to job.
        GrepPattern::Scratch scratch(*pattern);
        while (auto job = queue.pop())
          EntryScan(search, *job, scratch).run();
      });
    }
    walked = walk(view, options, search.stop, [&](Job job) { queue.push(std::move(job)); });
    // Closing has to come before the join: clear() destroys the jthreads, which waits for them,
    // and a worker in pop would otherwise sleep on. After it no scan is running, and the flags
    // below are final.
    queue.close();
    workers.clear();
  }

  // A failed walk does not discard what was found before it: the jobs already handed out have been
  // searched, and their output is flushed ahead of the report.
  if (!walked) {
    out.flush();
    tool_common::write_report(walked.error());
    search.trouble = true;
  }
  if (auto flushed = finish(out); !flushed) return tool_common::fail(flushed.error(), kExitTrouble);
  // With -q a match outweighs trouble: one match and one unreadable entry give 0, where the same
  // pair without -q gives 2.
  if (options.quiet && search.matched) return kExitMatch;
  if (search.trouble) return kExitTrouble;
  return search.matched ? kExitMatch : kExitNone;
}

} // namespace xra
