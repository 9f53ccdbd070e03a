/*
 * Declares the grep subcommand and turns its arguments into GrepOptions. Options whose type fits
 * are bound straight into the stored GrepOptions, while the path, type id, encoding and cost are
 * kept as strings. The callback copies the stored options, fills in those four and hands the copy
 * to run_grep, whose result becomes the command's own.
 */
#include "cli/grep_command.hpp"

#include "cli/cost_option.hpp"
#include "cli/u32_option.hpp"
#include "cli/window_option.hpp"
#include "stack/grep.hpp"

#include <memory>

namespace xra {

void declare_grep_command(CLI::App& app, tool_common::Subcommands& commands) {
  struct Options {
    GrepOptions grep;
    std::string path;
    std::string type;
    std::string encoding;
    std::string max_cost;
    CLI::Option* type_option = nullptr;
    CLI::Option* cost_option = nullptr;
  };
  const auto o = std::make_shared<Options>();
  auto* grep = commands.add(
      app, "grep", "Search the decompressed contents of the entries the mounted stack serves", [o] {
        GrepOptions options = o->grep;
        options.path = o->path;
        // Converted only when given, so otherwise type_id keeps its initial value. The text has
        // passed u32_validator by now.
        if (*o->type_option) options.type_id = validated_u32(o->type);
        // The membership check below admits a single spelling, so a mismatch here means the option
        // was not given.
        options.utf16le = o->encoding == "utf-16le";
        if (*o->cost_option) options.pattern.max_cost = *parse_pattern_cost(o->max_cost);
        return run_grep(options);
      });
  grep->add_option("PATTERN", o->grep.pattern.pattern, "Regular expression (or bytes with -F)")
      ->required();
  grep->add_option("PATH", o->path, "Directory of archives, or one archive, as posecat mounts it")
      ->required();
  grep->add_flag("--all-copies", o->grep.all_copies,
                 "Search the copies other archives shadow too, marked (shadowed)");
  // One value for each use, so in "--namespace a PATTERN PATH" the two positionals are not taken
  // as namespaces.
  grep->add_option("--namespace", o->grep.namespaces, "Search only this namespace (repeatable)")
      ->take_all()
      ->allow_extra_args(false);
  o->type_option = grep->add_option("--type", o->type, "Search only entries of this type id")
                       ->check(u32_validator("TYPE"));
  grep->add_flag("-F,--fixed-strings", o->grep.pattern.fixed, "PATTERN is bytes, not a regex");
  grep->add_flag("-i,--ignore-case", o->grep.pattern.ignore_case, "Ignore ASCII letter case");
  grep->add_flag("-w,--word-regexp", o->grep.pattern.word, "Match whole words only");
  o->cost_option = add_pattern_cost_option(*grep, o->max_cost);
  grep->add_option("--text-encoding", o->encoding, "Also search the contents read as this encoding")
      ->check(CLI::IsMember({"utf-16le"}));
  auto* list = grep->add_flag("-l,--files-with-matches", o->grep.list,
                              "Print only the keys of matching entries");
  auto* count =
      grep->add_flag("-c,--count", o->grep.count, "Print the number of matching lines per entry");
  grep->add_flag("-q,--quiet", o->grep.quiet, "Print nothing; stop at the first match");
  // An exclusion in CLI11 works both ways, so these two and the one below cover all three pairs of
  // --json, -l and -c.
  grep->add_flag("--json", o->grep.json, "Print one JSON record per matching line")
      ->excludes(list)
      ->excludes(count);
  list->excludes(count);
  grep->add_option("--threads", o->grep.threads, "Entries searched at once (default: one per core)")
      ->check(CLI::Range(1, 256));
  // Bound inside o->grep, so the limit reaches run_grep with the callback's copy.
  add_window_option(*grep, o->grep.limits.window_log_max);
}

} // namespace xra
