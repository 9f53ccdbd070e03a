#pragma once

#include "tool_common/output.hpp"

#include "quellmark_content/error.hpp"

#include <exception>
#include <expected>
#include <new>
#include <string>
#include <string_view>

namespace tool_common {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

using Result = std::expected<void, quellmark_content::Error>;

// The error report of `error` as it goes to standard error: the report
// layout over the messages, each message escaped as archive text when
// `terminal`, so that a label or file name in it can neither drive the
// terminal nor start a line of its own. Into a pipe or file the bytes stay,
// but for NUL, shown as \x00: it would vanish on most terminals and cut the
// report short for many readers.
std::string report_text(const quellmark_content::Error& error, bool terminal);

// True when standard error is a terminal (asked once).
bool stderr_is_terminal() noexcept;

// Writes the report of `error` to standard error.
void write_report(const quellmark_content::Error& error);

// Writes `line` and a line feed to standard error, the line escaped on a
// terminal as a report is.
void write_stderr_line(std::string_view line);

// Writes `text` to standard error unchanged (text of the tool's own).
void write_stderr(std::string_view text);

// The end of a run's standard output: what is buffered goes out. A failed
// write becomes an error under `sentence` (each tool words it its own way)
// that keeps its errno.
Result finish_output(Output& out, std::string_view sentence);

// The exit status of a failed run: 1 and no report when a reader went away
// (a closed pipe), whether SIGPIPE is ignored or not; else the report and
// `status`.
int fail(const quellmark_content::Error& error, int status = kExitFailure);

// The exit status of a finished run.
inline int end_run(const Result& result, int failure_status = kExitFailure) {
  return result ? kExitSuccess : fail(result.error(), failure_status);
}

// How a run that never got past its arguments ends: help or version text
// for standard output, or an argument error for standard error, and the
// status. Standard output is written like any other output, so a failed
// write fails the run.
struct ParseEnd {
  int status = kExitSuccess;
  std::string out;
  std::string err;
};
int end_parse(const ParseEnd& end, std::string_view stdout_sentence);

// "Error: out of memory" and a line feed, written without allocating.
void write_out_of_memory() noexcept;

// Runs `body` (the tool's main), reporting what it throws: a lack of memory
// with a fixed text in one write, which needs no memory of its own, and
// anything else as an error report. Status 1 either way.
template <typename Body> int guarded_main(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    write_out_of_memory();
    return kExitFailure;
  } catch (const std::exception& error) {
    try {
      return fail(quellmark_content::Error(error.what()));
    } catch (const std::bad_alloc&) {
      write_out_of_memory();
      return kExitFailure;
    }
  }
}

} // namespace tool_common
