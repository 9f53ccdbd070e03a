#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tool_common {

// A tool's subcommands, each declared with the function that runs it: the
// declaration adds the subcommand to its parent, and the caller adds the
// options, which the run function reads once parsed.
class Subcommands {
public:
  // Runs a subcommand: its exit status, its reports written.
  using Run = std::function<int()>;

  // Declares `name` under `parent` (the application or a group of
  // subcommands).
  CLI::App* add(CLI::App& parent, const std::string& name, const std::string& description,
                Run run) {
    CLI::App* command = parent.add_subcommand(name, description);
    commands_.push_back({command, std::move(run)});
    return command;
  }

  // Runs the subcommand the arguments chose: its exit status, or nothing
  // when none was chosen.
  std::optional<int> run_chosen() const {
    for (const auto& command : commands_) {
      if (command.app->parsed()) return command.run();
    }
    return std::nullopt;
  }

private:
  struct Command {
    CLI::App* app;
    Run run;
  };
  std::vector<Command> commands_;
};

} // namespace tool_common
