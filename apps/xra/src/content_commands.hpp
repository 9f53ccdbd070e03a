#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace xra {

// The subcommands that read whole archives or mounted content: extract,
// which, diff, catalog, conflicts, serve. Registers them on the application and runs the one
// chosen.
class ContentCommands {
public:
  explicit ContentCommands(CLI::App& app);
  ContentCommands(const ContentCommands&) = delete;
  ContentCommands& operator=(const ContentCommands&) = delete;

  // The exit status of the chosen command (its reports written), or
  // nothing when another command was chosen.
  std::optional<int> run() const;

private:
  CLI::App* extract_;
  CLI::App* which_;
  CLI::App* diff_;
  CLI::App* catalog_;
  CLI::App* conflicts_;
  CLI::App* serve_;
  CLI::Option* which_key_ = nullptr;
  CLI::Option* namespace_option_ = nullptr;
  std::string path_;
  std::string other_path_;
  std::string label_;
  std::string file_id_;
  std::string namespace_;
  std::vector<std::string> serve_paths_;
  std::string bind_ = "127.0.0.1";
  int port_ = 0;
  bool open_ = false;
  bool json_ = false;
  bool force_ = false;
  bool stored_ = false;
};

} // namespace xra
