/*
 * Connects the extract, which, diff, catalog, conflicts and serve subcommands to the functions
 * that run them, and has the two catalog comparisons declared along the way. One Options object
 * backs all the subcommands declared here, so fields such as path and json are bound several times
 * and hold what the parsed subcommand put there. The callbacks convert text that the option checks
 * have already accepted, then turn the outcome into an exit code. An option's check and its
 * conversion must therefore stay in step.
 */
#include "cli/content_commands.hpp"

#include "archive/archive_commands.hpp"
#include "cli/catalog_commands.hpp"
#include "cli/cost_option.hpp"
#include "cli/u32_option.hpp"
#include "cli/window_option.hpp"
#include "serve/command.hpp"
#include "stack/stack_commands.hpp"

#include "quellmark_dat/file_type/chat_pose_table.hpp"
#include "tool_common/run.hpp"

#include <memory>
#include <string>
#include <vector>

namespace xra {

namespace {

constexpr int kExitTrouble = 2; // diff's, as diff(1)

} // namespace

void declare_content_commands(CLI::App& app, tool_common::Subcommands& commands) {
  struct Options {
    std::string path;
    // Serves as extract's output directory and as diff's NEW side.
    std::string other_path;
    std::string label;
    std::string file_id;
    std::string namespace_;
    bool json = false;
    bool force = false;
    bool stored = false;
    std::vector<std::string> serve_paths;
    std::string bind = "127.0.0.1";
    int port = 0;
    bool open = false;
    // Bound by both extract and diff; without --max-window the library default stays.
    unsigned window_log_max = quellmark_dat::kDefaultWindowLogMax;
    // Kept as text and parsed in serve's callback, once the option's check has accepted it.
    std::string max_pattern_cost;
    // These handles are null until the declarations below assign them. Callbacks dereference them
    // to ask whether an option was given, so a new handle must be assigned before parsing starts.
    CLI::Option* pattern_cost = nullptr;
    CLI::Option* which_key = nullptr;
    CLI::Option* namespace_option = nullptr;
  };
  // The callbacks run after this function returns, and CLI11 holds references to these fields.
  // Capturing the shared_ptr by value keeps both valid.
  const auto o = std::make_shared<Options>();
  using tool_common::end_run;
  using tool_common::fail;

  auto* extract = commands.add(
      app, "extract",
      "Write every entry, decompressed, under a directory, with a manifest for pack", [o] {
        // No value means every namespace; a value is passed only when --namespace was given.
        std::optional<std::string> only;
        if (*o->namespace_option) only = o->namespace_;
        return end_run(run_extract(o->path, o->other_path, only, o->force,
                                   {.window_log_max = o->window_log_max}));
      });
  extract->add_option("ARCHIVE", o->path, "XRA archive")->required();
  extract->add_option("DIR", o->other_path, "Directory to write (created when missing)")
      ->required();
  o->namespace_option =
      extract->add_option("--namespace", o->namespace_, "Extract only this namespace");
  extract->add_flag("--force", o->force, "Replace files that already exist");
  add_window_option(*extract, o->window_log_max);

  auto* which = commands.add(
      app, "which", "List the mounted archives that hold a key and the one that serves it", [o] {
        // The default key is used as a pair. Label and file id are replaced together, because the
        // needs() calls below refuse one without the other.
        std::string label(quellmark_dat::kChatPoseTableNamespace);
        std::uint32_t file_id = quellmark_dat::kChatPoseTableFileId;
        if (*o->which_key) {
          label = o->label;
          file_id = validated_u32(o->file_id);
        }
        auto found = run_which(o->path, label, file_id, o->json);
        if (!found) return fail(found.error());
        // Held gives 0, NotHeld gives 1 and Unreadable leaves the switch to give 2. With no
        // default case, a compiler can warn when an enumerator is added and not handled.
        switch (*found) {
        case WhichFound::Held:
          return tool_common::kExitSuccess;
        case WhichFound::NotHeld:
          return tool_common::kExitFailure;
        case WhichFound::Unreadable:
          break;
        }
        return kExitTrouble;
      });
  which->add_option("PATH", o->path, "Directory of archives, or one archive, as posecat mounts it")
      ->required();
  o->which_key = which->add_option("NAMESPACE", o->label,
                                   "Namespace label (default: the chat pose table's, zuz/portal)");
  auto* id = which->add_option("FILE_ID", o->file_id,
                               "File id, decimal or 0x-hexadecimal (default: 0x0E000007)");
  id->check(u32_validator("FILE_ID"));
  // The dependency is declared in both directions: a namespace without an id would otherwise be
  // looked up with an empty id string, and validated_u32 needs text that was checked.
  o->which_key->needs(id);
  id->needs(o->which_key);
  which->add_flag("--json", o->json, "Print JSON instead of text");

  auto* diff = commands.add(
      app, "diff", "Compare two archives, or the content two directories serve, key by key", [o] {
        auto different = run_diff(o->path, o->other_path, o->json, o->stored,
                                  {.window_log_max = o->window_log_max});
        if (!different) return fail(different.error(), kExitTrouble);
        // Follows diff's convention: 0 for no difference, 1 for some, and 2 from the failure
        // branch above.
        return *different ? 1 : 0;
      });
  diff->add_option("OLD", o->path, "Old archive or directory")->required();
  diff->add_option("NEW", o->other_path, "New archive or directory")->required();
  diff->add_flag("--json", o->json, "Print JSON instead of text");
  diff->add_flag("--stored", o->stored, "Compare stored bytes instead of decompressed contents");
  add_window_option(*diff, o->window_log_max);

  auto* catalog = commands.add(
      app, "catalog", "Print the soul-emote catalog through posecat's mounting and resolution",
      [o] { return end_run(run_catalog(o->path, o->json)); });
  catalog
      ->add_option("PATH", o->path, "Directory of archives, or one archive, as posecat mounts it")
      ->required();
  catalog->add_flag("--json", o->json, "Print JSON instead of posecat's listing");
  declare_catalog_commands(app, commands);

  auto* conflicts =
      commands.add(app, "conflicts",
                   "List every key that more than one mounted archive holds, and which copy serves",
                   [o] { return end_run(run_conflicts(o->path, o->json)); });
  conflicts
      ->add_option("PATH", o->path, "Directory of archives, or one archive, as posecat mounts it")
      ->required();
  conflicts->add_flag("--json", o->json, "Print JSON instead of text");

  auto* serve =
      commands.add(app, "serve",
                   "Browse the mounted content in a local web page (OLD NEW adds their diff)", [o] {
                     ServeOptions options;
                     // Index 0 exists because PATH is required, and expected(1, 2) below allows
                     // one further path at most.
                     options.path = o->serve_paths[0];
                     if (o->serve_paths.size() > 1) options.other = o->serve_paths[1];
                     // The range check on --port keeps the value within 0 to 65535, so the
                     // narrowing loses nothing.
                     options.port = static_cast<std::uint16_t>(o->port);
                     options.bind = o->bind;
                     options.open = o->open;
                     // Without the option, ServeOptions keeps its own limit. The dereference holds
                     // because the option's check ran the same parser on the same text.
                     if (*o->pattern_cost) {
                       options.max_pattern_cost = *parse_pattern_cost(o->max_pattern_cost);
                     }
                     return end_run(run_serve(options));
                   });
  serve
      ->add_option("PATH", o->serve_paths,
                   "Directory of archives, or one archive; a second path to compare with it")
      ->required()
      ->expected(1, 2);
  // capture_default_str copies the field's present value into the help text, so the default shown
  // follows the initialiser in Options.
  serve->add_option("--port", o->port, "Port to listen on (0: any free port)")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  serve->add_option("--bind", o->bind, "Address to listen on (other than 127.0.0.1 warns)")
      ->capture_default_str();
  serve->add_flag("--open", o->open, "Open the page with xdg-open");
  o->pattern_cost = add_pattern_cost_option(*serve, o->max_pattern_cost);
}

} // namespace xra
