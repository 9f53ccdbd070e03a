#include "cli.hpp"

#include "tool_common/catalog_report.hpp"
#include "tool_common/logging.hpp"
#include "tool_common/mount.hpp"
#include "tool_common/output.hpp"
#include "tool_common/process_setup.hpp"
#include "tool_common/run.hpp"

#include <unistd.h>

namespace {

using tool_common::Output;

constexpr std::string_view kStdoutFailure = "failed to write to standard output";

tool_common::Result run(const posecat::Cli& cli, Output& out) {
  auto repository = tool_common::mount_content(cli.path);
  if (!repository) return std::unexpected(std::move(repository.error()));
  auto printed = tool_common::print_catalog_report(*repository, cli.token, cli.limit, out);
  tool_common::keep_until_exit(std::move(*repository));
  return printed;
}

int main_impl(int argc, char** argv) {
  tool_common::keep_heap_until_exit();
  tool_common::install_logger("posecat", tool_common::log_filter("POSECAT_LOG"));

  auto cli = posecat::parse_cli(argc, argv);
  if (!cli) return tool_common::end_parse(cli.error(), kStdoutFailure);

  // Only a run that mounts content needs this; help, version and rejected
  // arguments end above without it.
  tool_common::raise_open_file_limit();

  Output out(STDOUT_FILENO);
  auto result = run(*cli, out);
  if (!result) {
    // Rows printed before a failure still belong on standard output.
    (void)out.flush();
    return tool_common::fail(result.error());
  }
  return tool_common::end_run(tool_common::finish_output(out, kStdoutFailure));
}

#ifndef POSECAT_OWN_ENTRY
// Runs before the C++ runtime's own start-up, which would otherwise fault
// the code in page by page. The static x86-64 build does this earlier, at
// its own entry point (start.cpp).
[[gnu::used,
  gnu::section(".preinit_array")]] void (*const kMapProgramCode)() = &tool_common::map_program_code;
#endif

} // namespace

int main(int argc, char** argv) {
  return tool_common::guarded_main([&] { return main_impl(argc, argv); });
}
