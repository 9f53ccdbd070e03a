#include "catalog_report.hpp"
#include "cli.hpp"
#include "logging.hpp"
#include "mount.hpp"
#include "output.hpp"
#include "process_setup.hpp"

#include "quellmark_content/error.hpp"
#include "quellmark_content/error_report.hpp"
#include "quellmark_dat/io_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <expected>
#include <filesystem>
#include <new>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

using quellmark_content::Error;

std::expected<void, Error> run(const posecat::Cli& cli, posecat::Output& out) {
  auto repository = posecat::mount_content(cli.path);
  if (!repository) return std::unexpected(std::move(repository.error()));
  return posecat::print_catalog_report(*repository, cli.token, cli.limit, out);
}

int report_failure(const Error& error) {
  // Nothing sensible is left to do when standard error is gone too.
  (void)posecat::write_all(STDERR_FILENO, quellmark_content::format_error_report(error));
  return kFailure;
}

// Ends the run once standard output is written out. A reader that went
// away (closed pipe) is no failure worth a report.
int finish(posecat::Output& out, int status) {
  if (out.flush()) return status;
  if (tool_common::reader_gone(out.error())) return kFailure;
  return report_failure(Error("failed to write to standard output",
                              {quellmark_dat::IoError::from_errno(out.error()).to_string()}));
}

int main_impl(int argc, char** argv) {
  posecat::map_program_code();
  posecat::install_logger(std::getenv(posecat::kLogFilterVariable));

  posecat::Output out(STDOUT_FILENO);
  auto cli = posecat::parse_cli(argc, argv);
  if (!cli) {
    (void)posecat::write_all(STDERR_FILENO, cli.error().err);
    out.write(cli.error().out);
    return finish(out, cli.error().status);
  }

  // Only a run that mounts content needs this; help, version and rejected
  // arguments end above without it.
  posecat::raise_open_file_limit();

  auto result = run(*cli, out);
  if (!result) {
    // Rows printed before a failure still belong on standard output.
    (void)out.flush();
    return report_failure(result.error());
  }
  return finish(out, kSuccess);
}

} // namespace

int main(int argc, char** argv) {
  // Reporting a lack of memory must not need memory of its own: the text is
  // fixed and goes out in one write.
  constexpr std::string_view kOutOfMemory = "Error: out of memory\n";
  try {
    return main_impl(argc, argv);
  } catch (const std::bad_alloc&) {
    (void)posecat::write_all(STDERR_FILENO, kOutOfMemory);
    return kFailure;
  } catch (const std::exception& error) {
    try {
      return report_failure(Error(error.what()));
    } catch (const std::bad_alloc&) {
      (void)posecat::write_all(STDERR_FILENO, kOutOfMemory);
      return kFailure;
    }
  }
}
