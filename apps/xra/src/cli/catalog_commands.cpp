/*
 * Declares two subcommands that compare soul-emote catalogs across builds, and the filters they
 * share. Each subcommand has its own CatalogOptions, which parsing fills and the run callback
 * reads afterwards. Validators turn away bad kind names and text while the arguments are parsed,
 * and filter() relies on that when it maps names to bits. Both callbacks pass their result through
 * end_comparison, which picks the exit code.
 */
#include "cli/catalog_commands.hpp"

#include "stack/catalog_builds.hpp"

#include "quellmark_dat/utf8.hpp"
#include "tool_common/run.hpp"

#include <memory>
#include <string>
#include <vector>

namespace xra {

namespace {

constexpr int kExitCatalogTrouble = 2; // as diff's

// Text compared byte for byte with decoded catalog text, which is UTF-8.
CLI::Validator utf8_text() {
  // CLI11 takes an empty string from a check as acceptance and any other text as the error
  // message.
  return CLI::Validator(
      [](const std::string& value) -> std::string {
        const auto error = quellmark_dat::validate_utf8(value);
        return error ? "value is not valid UTF-8: " + error->to_string() : "";
      },
      "");
}

CLI::Validator change_kind_name() {
  return CLI::Validator(
      [](const std::string& value) -> std::string {
        if (catalog_change_kind(value)) return "";
        // The refused value can hold arbitrary bytes, so it is made valid UTF-8 before it goes
        // into the message.
        return "invalid value '" + quellmark_dat::to_utf8_lossy(value) +
               "': expected added, removed, changed or renamed";
      },
      "");
}

struct CatalogOptions {
  std::string old_path;
  std::string new_path;
  std::vector<std::string> builds;
  std::vector<std::string> kinds;
  std::string token;
  std::string pose;
  bool json = false;
  // Set by add_filters and tested as booleans to learn whether an option was given, which the
  // bound strings alone cannot tell.
  CLI::Option* token_option = nullptr;
  CLI::Option* pose_option = nullptr;

  CatalogFilter filter(bool with_token) const {
    CatalogFilter filter;
    // Each kind sets the bit numbered by its enumerator, so value 2 gives 1 << 2 = 4, and naming a
    // kind twice changes nothing. The dereference needs names that passed change_kind_name. With
    // no --kind, the mask stays as CatalogFilter sets it.
    for (const auto& name : kinds)
      filter.kinds |=
          static_cast<std::uint8_t>(1u << static_cast<unsigned>(*catalog_change_kind(name)));
    if (with_token && *token_option) filter.token = token;
    if (*pose_option) filter.pose = pose;
    return filter;
  }
};

// 0 unchanged, 1 changed, 2 trouble, the build at fault named first.
int end_comparison(const std::expected<bool, BuildFailure>& result) {
  if (result) return *result ? tool_common::kExitFailure : tool_common::kExitSuccess;
  if (!result.error().which.empty()) tool_common::write_stderr_line(result.error().which);
  return tool_common::fail(result.error().error, kExitCatalogTrouble);
}

// CLI11 keeps references to the fields of o, so o must stay alive and in place until parsing is
// over.
void add_filters(CLI::App& command, CatalogOptions& o, std::string_view token_help) {
  // One value each time: a kind never takes the paths after it.
  command.add_option("--kind", o.kinds, "Show only changes of this kind (repeatable)")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(change_kind_name())
      ->type_name("KIND");
  // A second --token is an error instead of silently replacing the first.
  o.token_option = command.add_option("--token", o.token, std::string(token_help))
                       ->check(utf8_text())
                       ->type_name("TEXT")
                       ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  o.pose_option =
      command
          .add_option("--pose", o.pose, "Show only changes of this pose, or of tokens naming it")
          ->check(utf8_text())
          ->type_name("TEXT")
          ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  command.add_flag("--json", o.json, "Print JSON instead of text");
}

} // namespace

void declare_catalog_commands(CLI::App& app, tool_common::Subcommands& commands) {
  // Held by shared_ptr because the callback runs after this function has returned; its captured
  // copy keeps the bound fields alive.
  const auto d = std::make_shared<CatalogOptions>();
  auto* diff = commands.add(
      app, "catalog-diff",
      "Compare the soul-emote catalogs posecat would print for two builds, token by token", [d] {
        return end_comparison(run_catalog_diff(d->old_path, d->new_path, d->filter(true), d->json));
      });
  diff->add_option("OLD", d->old_path, "Old directory of archives, or one archive")->required();
  diff->add_option("NEW", d->new_path, "New directory of archives, or one archive")->required();
  add_filters(*diff, *d, "Show only changes of this token, or of poses it names on both sides");

  const auto h = std::make_shared<CatalogOptions>();
  auto* history = commands.add(
      app, "catalog-history",
      "Compare each build's soul-emote catalog with the one before it, oldest first", [h] {
        // The token travels as its own argument here, which is why the filter is built with
        // filter(false).
        std::optional<std::string> token;
        if (*h->token_option) token = h->token;
        return end_comparison(run_catalog_history(
            std::vector<std::filesystem::path>(h->builds.begin(), h->builds.end()),
            h->filter(false), token, h->json));
      });
  // This positional takes many values, so "--kind added A B" must give one kind and two builds.
  history->add_option("BUILD", h->builds, "Directories of archives, or archives, oldest first")
      ->required();
  add_filters(*history, *h, "Show only this token's resolution at the builds where it changed");
}

} // namespace xra
