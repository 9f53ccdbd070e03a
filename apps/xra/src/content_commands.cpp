/*
 * Binds the options of six subcommands to members of one object, then turns the subcommand that
 * was parsed into a call of its run_ function and an exit status. CLI11 writes the values through
 * references while it parses, so run() gives a meaningful answer only after the parse, and the
 * object has to stay where it is until then. Subcommands share members such as path_ and json_, so
 * a value means whatever the parsed subcommand's branch in run() takes it for.
 */
#include "content_commands.hpp"

#include "commands.hpp"
#include "file_io.hpp"
#include "text.hpp"
#include "u32_option.hpp"

#include "quellmark_content/error_report.hpp"
#include "quellmark_dat/file_type/chat_pose_table.hpp"

namespace xra {

namespace {

// diff also returns 1 for "the two sides differ", so its errors need the separate status below.
constexpr int kExitFailure = 1;
constexpr int kExitTrouble = 2; // diff's, as diff(1)

// Hands the status back so that a branch of run() can report and return in one expression.
int report(const quellmark_content::Error& error, int status) {
  write_stderr(quellmark_content::format_error_report(error));
  return status;
}

} // namespace

ContentCommands::ContentCommands(CLI::App& app) {
  extract_ = app.add_subcommand(
      "extract", "Write every entry, decompressed, under a directory, with a manifest for pack");
  extract_->add_option("ARCHIVE", path_, "XRA archive")->required();
  extract_->add_option("DIR", other_path_, "Directory to write (created when missing)")->required();
  // The option is kept beside its value so that run() can tell an absent --namespace from one
  // given as empty text.
  namespace_option_ =
      extract_->add_option("--namespace", namespace_, "Extract only this namespace");
  extract_->add_flag("--force", force_, "Replace files that already exist");

  which_ = app.add_subcommand(
      "which", "List the mounted archives that hold a key and the one that serves it");
  which_->add_option("PATH", path_, "Directory of archives, or one archive, as posecat mounts it")
      ->required();
  which_key_ = which_->add_option("NAMESPACE", label_,
                                  "Namespace label (default: the chat pose table's, zuz/portal)");
  auto* id = which_->add_option("FILE_ID", file_id_,
                                "File id, decimal or 0x-hexadecimal (default: 0x0E000007)");
  // Checked while parsing, on the text itself; run() turns that text into a number later.
  id->check(u32_validator("FILE_ID"));
  // Each needs the other, so a namespace without an id is a parse error, and so is the reverse.
  // That lets run() test which_key_ alone and then read both values.
  which_key_->needs(id);
  id->needs(which_key_);
  which_->add_flag("--json", json_, "Print JSON instead of text");

  diff_ = app.add_subcommand(
      "diff", "Compare two archives, or the content two directories serve, key by key");
  diff_->add_option("OLD", path_, "Old archive or directory")->required();
  diff_->add_option("NEW", other_path_, "New archive or directory")->required();
  diff_->add_flag("--json", json_, "Print JSON instead of text");
  diff_->add_flag("--stored", stored_, "Compare stored bytes instead of decompressed contents");

  catalog_ = app.add_subcommand(
      "catalog", "Print the soul-emote catalog through posecat's mounting and resolution");
  catalog_->add_option("PATH", path_, "Directory of archives, or one archive, as posecat mounts it")
      ->required();
  catalog_->add_flag("--json", json_, "Print JSON instead of posecat's listing");

  conflicts_ = app.add_subcommand(
      "conflicts", "List every key that more than one mounted archive holds, and which copy serves");
  conflicts_->add_option("PATH", path_,
                         "Directory of archives, or one archive, as posecat mounts it")
      ->required();
  conflicts_->add_flag("--json", json_, "Print JSON instead of text");

  serve_ = app.add_subcommand(
      "serve", "Browse the mounted content in a local web page (OLD NEW adds their diff)");
  // One or two paths are accepted, so serve_paths_[0] exists whenever serve was parsed.
  serve_->add_option("PATH", serve_paths_,
                     "Directory of archives, or one archive; a second path to compare with it")
      ->required()
      ->expected(1, 2);
  // The range is that of a 16-bit port, which keeps the narrowing cast in run() from changing the
  // number.
  serve_->add_option("--port", port_, "Port to listen on (0: any free port)")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  serve_->add_option("--bind", bind_, "Address to listen on (other than 127.0.0.1 warns)")
      ->capture_default_str();
  serve_->add_flag("--open", open_, "Open the page with xdg-open");
}

std::optional<int> ContentCommands::run() const {
  if (*extract_) {
    std::optional<std::string> only;
    if (*namespace_option_) only = namespace_;
    auto done = run_extract(path_, other_path_, only, force_);
    return done ? 0 : report(done.error(), kExitFailure);
  }
  if (*which_) {
    std::string label(quellmark_dat::kChatPoseTableNamespace);
    std::uint32_t file_id = quellmark_dat::kChatPoseTableFileId;
    if (*which_key_) {
      label = label_;
      file_id = validated_u32(file_id_);
    }
    // Three outcomes share two statuses: an error is reported and gives 1, a key that is not held
    // gives 1 with no report from here, and a held key gives 0.
    auto held = run_which(path_, label, file_id, json_);
    if (!held) return report(held.error(), kExitFailure);
    return *held ? 0 : kExitFailure;
  }
  if (*diff_) {
    // 0 means no differences, 1 means some, and 2 means the comparison itself failed.
    auto different = run_diff(path_, other_path_, json_, stored_);
    if (!different) return report(different.error(), kExitTrouble);
    return *different ? 1 : 0;
  }
  if (*catalog_) {
    auto done = run_catalog(path_, json_);
    return done ? 0 : report(done.error(), kExitFailure);
  }
  if (*serve_) {
    ServeOptions options;
    options.path = serve_paths_[0];
    if (serve_paths_.size() > 1) options.other = serve_paths_[1];
    options.port = static_cast<std::uint16_t>(port_);
    options.bind = bind_;
    options.open = open_;
    auto done = run_serve(options);
    return done ? 0 : report(done.error(), kExitFailure);
  }
  if (*conflicts_) {
    auto done = run_conflicts(path_, json_);
    // When the reader of standard output has gone, as with a pipe into head, the command fails
    // with status 1 but prints no message.
    if (!done && quiet_end(done.error())) return kExitFailure;
    return done ? 0 : report(done.error(), kExitFailure);
  }
  return std::nullopt;
}

} // namespace xra
