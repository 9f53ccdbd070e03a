/*
 * Checks archives one after another and prints an ok line on standard output for each without
 * problems, and problem lines on standard error for the rest. Within an archive, every namespace
 * span is walked record by record, testing the record's namespace, the order of ids, the lookup
 * and the stored data. Problems are counted rather than thrown, so one bad record or archive does
 * not stop the others from being checked. The totals become the final error.
 */
#include "archive_index.hpp"
#include "commands.hpp"
#include "file_io.hpp"

#include "quellmark_dat/display_path.hpp"
#include "quellmark_dat/resource_source.hpp"
#include "tool_common/run.hpp"

#include <cstdio>
#include <fmt/format.h>
#include <unistd.h>

namespace xra {

using quellmark_content::Error;
using quellmark_dat::XraEntry;
using quellmark_dat::XraReader;

namespace {

// A problem line. Paths and labels in it come from the archive, so on a
// terminal the line is escaped: it stays one line and cannot drive the
// terminal.
void report(const std::string& where, const std::string& problem) {
  tool_common::write_stderr_line(fmt::format("{}: {}", where, problem));
}

// Checks one archive; returns the number of problems reported.
std::size_t verify_archive(const XraReader& reader, const std::string& shown) {
  std::size_t problems = 0;
  for (const auto& span : reader.namespace_spans()) {
    const std::string_view label = span.namespace_.as_str();
    bool have_previous = false;
    std::uint32_t previous = 0;
    auto ok = reader.for_each_entry(
        span.start_index, span.entry_count, [&](std::uint32_t position, const XraEntry& e) {
          const std::string where = fmt::format(
              "{}: {} (index {})", shown, quellmark_dat::key_text({label, e.file_id}), position);
          // Reporting and counting go together, so the count matches the reports made. One record
          // can add several, such as a repeated id and a lookup that finds its twin.
          const auto problem = [&](const std::string& text) {
            report(where, text);
            ++problems;
          };
          if (e.namespace_ != span.namespace_.bytes()) {
            problem(fmt::format("record names namespace '{}' but lies in the span of '{}'",
                                field_label(e.namespace_), label));
          }
          // Lookups binary-search each namespace's slice by id.
          if (have_previous && e.file_id == previous) {
            problem("file id repeats the previous record's; lookups return only one of them");
          } else if (have_previous && e.file_id < previous) {
            problem(fmt::format("file id is below the previous record's 0x{:08X}; ids must "
                                "ascend within a namespace",
                                previous));
          }
          // Moves on even after a bad id, so each id is compared with its direct neighbour. Ids 9,
          // 1, 5 give one order problem, at 1; the 5 is above 1 and passes.
          have_previous = true;
          previous = e.file_id;

          // Looks under the span's label, not the one the record names, because the span is what a
          // lookup searches. Comparing whole records catches a lookup that lands on a different
          // record with the same id.
          auto found = reader.find_entry_in_namespace(label, e.file_id);
          if (!found) {
            problem(fmt::format("lookup fails: {}", found.error().to_string()));
          } else if (!(*found == e)) {
            problem(
                fmt::format("lookup finds another record (stored at offset {})", found->offset));
          }
          // The contents are dropped; only whether they can be read matters here.
          auto data = reader.read_entry_data(e);
          if (!data) problem(data.error().to_string());
        });
    // A failed index read counts as one problem for the span, and the next span is still tried.
    if (!ok) {
      report(fmt::format("{}: {}", shown, label),
             fmt::format("cannot read the index: {}", ok.error().to_string()));
      ++problems;
    }
  }
  return problems;
}

} // namespace

Result run_verify(const std::vector<std::filesystem::path>& archives) {
  std::size_t failed = 0;
  std::size_t total_problems = 0;
  Output out(STDOUT_FILENO);
  for (const auto& path : archives) {
    const std::string shown = quellmark_dat::display_path(path);
    auto reader = XraReader::open(path);
    if (!reader) {
      // Keep the output in order with the problem lines on standard error.
      (void)out.flush();
      report(shown, reader.error().to_string());
      ++failed;
      ++total_problems;
      continue;
    }
    (void)out.flush();
    const std::size_t problems = verify_archive(*reader, shown);
    if (problems == 0) {
      const std::uint32_t entries = reader->header().entry_count;
      const std::size_t namespaces = reader->namespace_spans().size();
      out.write_text(shown);
      out.write(fmt::format(": ok, {} {} in {} {}\n", entries, entries == 1 ? "entry" : "entries",
                            namespaces, namespaces == 1 ? "namespace" : "namespaces"));
    } else {
      ++failed;
      total_problems += problems;
    }
  }
  // Output errors are returned ahead of the verification result, so a failed write is not hidden
  // by it.
  if (auto flushed = finish(out); !flushed) return flushed;
  // No archives at all also ends here, as success.
  if (failed == 0) return {};
  return std::unexpected(
      Error(fmt::format("verification failed: {} {} in {} of {} {}", total_problems,
                        total_problems == 1 ? "problem" : "problems", failed, archives.size(),
                        archives.size() == 1 ? "archive" : "archives")));
}

} // namespace xra
