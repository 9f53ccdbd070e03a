#include "cli.hpp"

#include "cli11_without_stream_setup.hpp"
#include "quellmark_dat/utf8.hpp"

#include <charconv>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

namespace posecat {

namespace {

constexpr std::string_view kAbout =
    "Inspect the resolved soul-emote catalog from mounted XRA content";
constexpr std::string_view kVersionLine = "quellmark-tools 0.1.0";
constexpr std::string_view kFooter =
    "Environment:\n"
    "  POSECAT_LOG  Log filter for standard error: a level (error, warn, info, debug,\n"
    "               trace) or logger=level pairs, comma separated, e.g.\n"
    "               \"info\" or \"quellmark_content::repository=info\".\n"
    "               Unset: errors only.";

// The file name the program was invoked under, for usage lines.
std::string invoked_name(int argc, const char* const* argv) {
  if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0') return "posecat";
  std::string_view name = argv[0];
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  if (name.empty()) return "posecat";
  return quellmark_dat::to_utf8_lossy(name);
}

// The parser reads "--token=" as "--token" followed by the next argument;
// an inline empty value must stay an (empty) value of its own option.
bool is_empty_inline_value(std::string_view arg) {
  return arg == "--token=" || arg == "--limit=";
}

// The option given without its value because the next argument is another
// option ("--token --limit 5", "--token -x"): the parser would take that
// argument as the value. An inline value ("--token=-x") is a value.
std::optional<std::string_view> option_without_value(int argc, const char* const* argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg != "--token" && arg != "--limit") continue;
    const std::string_view next = argv[i + 1];
    if (next.size() > 1 && next.front() == '-') return arg;
    ++i;
  }
  return std::nullopt;
}

// The parser takes its arguments in reverse order, without argv[0].
std::vector<std::string> reversed_arguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc > 1 ? argc : 1));
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!options_ended && is_empty_inline_value(arg)) {
      arg.remove_suffix(1);
      args.emplace_back(arg);
      args.emplace_back();
      continue;
    }
    if (arg == "--") options_ended = true;
    args.emplace_back(arg);
  }
  std::reverse(args.begin(), args.end());
  return args;
}

// The problem, the usage line and a pointer to --help.
std::string failure_message(const CLI::Formatter& formatter, const CLI::App* app,
                            const CLI::Error& error) {
  std::string message = quellmark_dat::to_utf8_lossy(error.what());
  message += '\n';
  message += formatter.make_usage(app, app->get_name());
  message += "Run with --help for more information.\n";
  return message;
}

} // namespace

std::optional<std::uint64_t> parse_limit(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::expected<Cli, tool_common::ParseEnd> parse_cli(int argc, const char* const* argv) {
  // The usual call, one path and nothing else: the option parser would
  // accept it as it stands, and building the parser costs more than the
  // rest of a run over a small catalog. A path that could be an option,
  // or is empty, takes the parser's way.
  if (argc == 2 && argv[1] != nullptr && argv[1][0] != '\0' && argv[1][0] != '-') {
    Cli cli;
    cli.path = std::filesystem::path(argv[1]);
    return cli;
  }
  return parse_cli_in_full(argc, argv);
}

std::expected<Cli, tool_common::ParseEnd> parse_cli_in_full(int argc, const char* const* argv) {
  set_up_streams();
  std::string path_text;
  std::string token_text;
  std::string limit_text{"50"};

  CLI::App app{std::string(kAbout), "quellmark-tools"};
  app.name(invoked_name(argc, argv));
  app.footer(std::string(kFooter));
  auto formatter = std::make_shared<CLI::Formatter>();
  app.formatter(formatter);
  app.failure_message([formatter](const CLI::App* self, const CLI::Error& error) {
    return failure_message(*formatter, self, error);
  });

  app.add_option("PATH", path_text, "XRA directory or single XRA archive to inspect")
      ->required()
      ->type_name("")
      ->check(CLI::Validator(
          [](const std::string& value) -> std::string {
            return value.empty() ? "value must not be empty" : "";
          },
          ""));
  app.add_option("--token", token_text,
                 "Optional soul-emote token to resolve directly, such as wave")
      ->type_name("TOKEN")
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->check(CLI::Validator(
          [](const std::string& value) -> std::string {
            const auto error = quellmark_dat::validate_utf8(value);
            return error ? "value is not valid UTF-8: " + error->to_string() : "";
          },
          ""));
  app.add_option("--limit", limit_text, "Limit the number of rows printed for full catalog output")
      ->type_name("LIMIT")
      ->default_str("50")
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->check(CLI::Validator(
          [](const std::string& value) -> std::string {
            if (parse_limit(value)) return "";
            return "invalid value '" + quellmark_dat::to_utf8_lossy(value) +
                   "': expected a decimal integer from 0 to 18446744073709551615";
          },
          ""));
  // Added last so the help screen lists them after the arguments.
  app.set_help_flag("-h,--help", "Print this help message and exit");
  app.set_version_flag("-V,--version", std::string(kVersionLine));

  try {
    if (const auto option = option_without_value(argc, argv)) {
      throw CLI::ArgumentMismatch::TypedAtLeast(std::string(*option), 1,
                                                *option == "--token" ? "TOKEN" : "LIMIT");
    }
    app.parse(reversed_arguments(argc, argv));
  } catch (const CLI::ParseError& error) {
    const bool informational = error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success);
    std::ostringstream out;
    std::ostringstream err;
    app.exit(error, out, err);
    if (informational) return std::unexpected(tool_common::ParseEnd{0, std::move(out).str(), {}});
    return std::unexpected(
        tool_common::ParseEnd{tool_common::kExitUsage, {}, std::move(err).str()});
  }

  Cli cli;
  cli.path = std::filesystem::path(std::move(path_text));
  if (app.count("--token") > 0) cli.token = std::move(token_text);
  // Checked by the option's validator; the default when not given.
  cli.limit = parse_limit(limit_text).value_or(kDefaultLimit);
  return cli;
}

} // namespace posecat
