#include "archive/archive_commands.hpp"
#include "archive/archive_index.hpp"
#include "base/file_io.hpp"
#include "base/payload_stream.hpp"

#include "quellmark_dat/display_path.hpp"
#include "quellmark_dat/resource_source.hpp"
#include "tool_common/run.hpp"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <optional>
#include <span>
#include <unistd.h>
#include <vector>

namespace xra {

using quellmark_content::Error;
using quellmark_dat::NamespaceSpan;
using quellmark_dat::XraEntry;
using quellmark_dat::XraReader;

namespace {

// A problem line. Paths and labels in it come from the archive, so on a
// terminal the line is escaped: it stays one line and cannot drive the
// terminal.
void report_line(const std::string& line) {
  tool_common::write_stderr_line(line);
}

void report(const std::string& where, const std::string& problem) {
  report_line(fmt::format("{}: {}", where, problem));
}

std::string entry_where(const std::string& shown, std::string_view label, const XraEntry& e,
                        std::uint32_t position) {
  return fmt::format("{}: {} (index {})", shown, quellmark_dat::key_text({label, e.file_id}),
                     position);
}

std::string namespace_problem(const XraEntry& e, std::string_view label) {
  return fmt::format("record names namespace '{}' but lies in the span of '{}'",
                     field_label(e.namespace_), label);
}

// A plain entry's contents are its stored bytes, so the two sizes must
// agree: a reader would hand out comp_size bytes where size is promised.
std::optional<std::string> size_problem(const XraEntry& e) {
  if (e.compressed() || e.size == e.comp_size) return std::nullopt;
  return fmt::format("size {} differs from the {} stored bytes of a plain entry", e.size,
                     e.comp_size);
}

// Plain entries up to this size are read with their neighbours, a large
// piece at a time; the rest stream through a reader of their own, so that
// memory does not follow an entry's size.
constexpr std::uint32_t kReadAlong = 256 * 1024;

// Why the entry's contents cannot be read whole, if they cannot.
std::optional<quellmark_dat::DatError> read_problem(const XraReader& reader, const XraEntry& e,
                                                    const quellmark_dat::EntryReadLimits& limits) {
  auto pieces = quellmark_dat::EntryReader::open(reader, e, limits);
  if (!pieces) return std::move(pieces.error());
  for (;;) {
    auto piece = pieces->next();
    if (!piece) return std::move(piece.error());
    if (piece->empty()) return std::nullopt;
  }
}

// Lines of a quick pass whose payload read failed, by index position: the
// thorough pass reports them instead of reading again, so a read that
// fails once is never hidden by one that then succeeds.
using FailedReads = std::vector<std::pair<std::uint32_t, std::string>>;

// Checks one span the thorough way: every record is looked up again as a
// reader would, by a binary search over the stored index. Returns the
// number of problems reported.
std::size_t verify_span_by_lookups(const XraReader& reader, const NamespaceSpan& span,
                                   const std::string& shown, const FailedReads& failed_reads,
                                   const quellmark_dat::EntryReadLimits& limits) {
  std::size_t problems = 0;
  const std::string_view label = span.namespace_.as_str();
  bool have_previous = false;
  std::uint32_t previous = 0;
  auto ok = reader.for_each_entry(
      span.start_index, span.entry_count, [&](std::uint32_t position, const XraEntry& e) {
        const std::string where = entry_where(shown, label, e, position);
        const auto problem = [&](const std::string& text) {
          report(where, text);
          ++problems;
        };
        if (e.namespace_ != span.namespace_.bytes()) problem(namespace_problem(e, label));
        // Lookups binary-search each namespace's slice by id.
        if (have_previous && e.file_id == previous) {
          problem("file id repeats the previous record's; lookups return only one of them");
        } else if (have_previous && e.file_id < previous) {
          problem(fmt::format("file id is below the previous record's 0x{:08X}; ids must "
                              "ascend within a namespace",
                              previous));
        }
        have_previous = true;
        previous = e.file_id;
        if (auto size = size_problem(e)) problem(*size);

        auto found = reader.find_entry_in_namespace(label, e.file_id);
        if (!found) {
          problem(fmt::format("lookup fails: {}", found.error().to_string()));
        } else if (!(*found == e)) {
          problem(fmt::format("lookup finds another record (stored at offset {})", found->offset));
        }
        const auto failed =
            std::ranges::find(failed_reads, position, &FailedReads::value_type::first);
        if (failed != failed_reads.end()) {
          report_line(failed->second);
          ++problems;
          return;
        }
        if (auto unread = read_problem(reader, e, limits)) problem(unread->to_string());
      });
  if (!ok) {
    report(fmt::format("{}: {}", shown, label),
           fmt::format("cannot read the index: {}", ok.error().to_string()));
    ++problems;
  }
  return problems;
}

// Whether a failed read came from the system rather than from the bytes.
bool is_os_error(const quellmark_dat::DatError& error) {
  using quellmark_dat::DatErrorKind;
  return (error.kind() == DatErrorKind::Io || error.kind() == DatErrorKind::PathError) &&
         error.io_error().kind() == quellmark_dat::IoError::Kind::Os;
}

// Checks one span in one pass over its index and its stored bytes. Where
// the ids strictly ascend, the binary search of a lookup finds every
// record at its own place, so no lookup needs doing. When they do not,
// the span is checked again by lookups, which tell what each one finds.
// An index that cannot be read is a problem of its own: reading it again
// could only hide the failure. Returns the number of problems reported.
std::size_t verify_span(const XraReader& reader, const NamespaceSpan& span,
                        const std::string& shown, PayloadStream& payloads,
                        const quellmark_dat::EntryReadLimits& limits) {
  const std::string_view label = span.namespace_.as_str();
  std::vector<std::string> lines;
  FailedReads failed_reads;
  bool ascending = true;
  bool have_previous = false;
  std::uint32_t previous = 0;
  // Blocks of records decoded at once: a million entries are checked in a
  // loop with no call per record.
  constexpr std::uint32_t kBlock = 4096;
  std::vector<XraEntry> block(std::min(span.entry_count, kBlock));
  std::expected<void, quellmark_dat::DatError> ok;
  for (std::uint32_t done = 0; done < span.entry_count && ascending;) {
    const std::uint32_t n = std::min(span.entry_count - done, kBlock);
    const std::uint32_t first = span.start_index + done;
    ok = reader.read_entries(first, std::span(block).first(n));
    if (!ok) break;
    for (std::uint32_t i = 0; i < n; ++i) {
      const XraEntry& e = block[i];
      if (have_previous && e.file_id <= previous) {
        ascending = false;
        break;
      }
      have_previous = true;
      previous = e.file_id;
      const std::uint32_t position = first + i;
      const auto where = [&] { return entry_where(shown, label, e, position); };
      if (e.namespace_ != span.namespace_.bytes()) [[unlikely]] {
        lines.push_back(fmt::format("{}: {}", where(), namespace_problem(e, label)));
      }
      if (!e.compressed() && e.size != e.comp_size) [[unlikely]] {
        lines.push_back(fmt::format("{}: {}", where(), *size_problem(e)));
      }
      std::optional<quellmark_dat::DatError> unread;
      if (!e.compressed() && e.comp_size <= kReadAlong) [[likely]] {
        if (auto data = payloads.stored(e); !data) [[unlikely]]
          unread = std::move(data.error());
      } else {
        unread = read_problem(reader, e, limits);
      }
      if (unread) [[unlikely]] {
        lines.push_back(fmt::format("{}: {}", where(), unread->to_string()));
        if (is_os_error(*unread)) failed_reads.emplace_back(position, lines.back());
      }
    }
    done += n;
  }
  if (ok && !ascending) return verify_span_by_lookups(reader, span, shown, failed_reads, limits);
  for (const auto& line : lines)
    report_line(line);
  if (!ok) {
    report(fmt::format("{}: {}", shown, label),
           fmt::format("cannot read the index: {}", ok.error().to_string()));
    return lines.size() + 1;
  }
  return lines.size();
}

// Checks one archive; returns the number of problems reported.
std::size_t verify_archive(const XraReader& reader, const std::string& shown,
                           const quellmark_dat::EntryReadLimits& limits) {
  std::size_t problems = 0;
  PayloadStream payloads(reader);
  for (const auto& span : reader.namespace_spans())
    problems += verify_span(reader, span, shown, payloads, limits);
  return problems;
}

} // namespace

Result run_verify(const std::vector<std::filesystem::path>& archives,
                  const quellmark_dat::EntryReadLimits& limits) {
  std::size_t failed = 0;
  std::size_t total_problems = 0;
  Output out(STDOUT_FILENO);
  for (const auto& given : archives) {
    const auto path = archive_path(given);
    // Problem lines are escaped on a terminal, where the path's own bytes
    // then show as \xHH; elsewhere it is in its displayed form.
    const std::string shown =
        tool_common::stderr_is_terminal() ? path.native() : quellmark_dat::display_path(path);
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
    const std::size_t problems = verify_archive(*reader, shown, limits);
    if (problems == 0) {
      const std::uint32_t entries = reader->header().entry_count;
      const std::size_t namespaces = reader->namespace_spans().size();
      out.write_path(path.native());
      out.write(fmt::format(": ok, {} {} in {} {}\n", entries, entries == 1 ? "entry" : "entries",
                            namespaces, namespaces == 1 ? "namespace" : "namespaces"));
    } else {
      ++failed;
      total_problems += problems;
    }
  }
  if (auto flushed = finish(out); !flushed) return flushed;
  if (failed == 0) return {};
  return std::unexpected(
      Error(fmt::format("verification failed: {} {} in {} of {} {}", total_problems,
                        total_problems == 1 ? "problem" : "problems", failed, archives.size(),
                        archives.size() == 1 ? "archive" : "archives")));
}

} // namespace xra
