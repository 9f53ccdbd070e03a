/*
 * Turns errors and parse results into text on the standard streams and into exit statuses. fail is
 * where an error becomes a status: it stays silent when the reader is gone, writes a fixed text
 * when memory ran out, and otherwise writes the full report. Reports are escaped only when
 * standard error is a terminal. finish_output turns a failed flush into an Error, which end_parse
 * passes to fail.
 */
#include "tool_common/run.hpp"

#include "tool_common/terminal_escape.hpp"
#include "tool_common/write_all.hpp"

#include "quellmark_content/error_report.hpp"

#include <unistd.h>

namespace tool_common {

using quellmark_content::Error;

std::string report_text(const Error& error, bool terminal) {
  if (terminal) {
    // Message and causes are escaped one by one before formatting, so line breaks the formatter
    // adds are not escaped with them.
    std::vector<std::string> causes;
    causes.reserve(error.causes().size());
    for (const auto& cause : error.causes())
      causes.push_back(escape_for_terminal(cause));
    return quellmark_content::format_error_report(
        Error(escape_for_terminal(error.message()), std::move(causes)));
  }
  std::string report = quellmark_content::format_error_report(error);
  // The search can resume at the same index, because the text put in holds no NUL byte.
  for (std::size_t at = report.find('\0'); at != std::string::npos; at = report.find('\0', at)) {
    report.replace(at, 1, "\\x00");
  }
  return report;
}

bool stderr_is_terminal() noexcept {
  static const bool terminal = ::isatty(STDERR_FILENO) == 1;
  return terminal;
}

void write_stderr(std::string_view text) {
  // Nothing sensible is left to do when standard error is gone too.
  (void)write_all(STDERR_FILENO, text);
}

void write_report(const Error& error) {
  write_stderr(report_text(error, stderr_is_terminal()));
}

void write_stderr_line(std::string_view line) {
  std::string text = stderr_is_terminal() ? escape_for_terminal(line) : std::string(line);
  text += '\n';
  write_stderr(text);
}

Result finish_output(Output& out, std::string_view sentence) {
  // Output keeps its first write error and flush reports it, so this one check also covers earlier
  // writes.
  if (out.flush()) return {};
  return std::unexpected(Error::from_errno(out.error()).context(std::string(sentence)));
}

int fail(const Error& error, int status) {
  // The caller's status is not used here.
  if (error.is_reader_gone()) return kExitFailure;
  // One text for a lack of memory wherever it struck, written without
  // needing memory of its own.
  if (error.is_out_of_memory()) {
    write_out_of_memory();
    return status;
  }
  write_report(error);
  return status;
}

int end_parse(const ParseEnd& end, std::string_view stdout_sentence) {
  write_stderr(end.err);
  Output out(STDOUT_FILENO, false);
  out.write(end.out);
  // A failed write to standard output overrides the status the parse ended with.
  if (auto written = finish_output(out, stdout_sentence); !written) return fail(written.error());
  return end.status;
}

void write_out_of_memory() noexcept {
  constexpr std::string_view kOutOfMemory = "Error: out of memory\n";
  (void)write_all(STDERR_FILENO, kOutOfMemory);
}

} // namespace tool_common
