// xra: build, list, read and check XRA archives and chat pose tables.

#include "archive/archive_commands.hpp"
#include "base/file_io.hpp"
#include "base/text.hpp"
#include "cli/content_commands.hpp"
#include "cli/grep_command.hpp"
#include "cli/mount_command.hpp"
#include "cli/u32_option.hpp"
#include "cli/window_option.hpp"

#include "tool_common/run.hpp"
#include "tool_common/subcommands.hpp"

#include <CLI/CLI.hpp>
#include <csignal>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace {

using tool_common::Subcommands;

// The parser's message and exit status: every argument error exits 2.
tool_common::ParseEnd parse_end(const CLI::App& app, const CLI::ParseError& e) {
  // CLI11's exit() prints to the streams it is given. Two buffers keep help and version text apart
  // from error text, so the caller can send each to its own place.
  std::ostringstream text;
  std::ostringstream errors;
  const int status = app.exit(e, text, errors);
  // CLI11 has a different nonzero status for each kind of error; they all become kExitUsage. Help
  // and version requests also arrive as ParseError, but with status 0, and count as success.
  return {status == 0 ? tool_common::kExitSuccess : tool_common::kExitUsage, std::move(text).str(),
          std::move(errors).str()};
}

// The archive and chat pose table commands; each reads its own options.
void declare_archive_commands(CLI::App& app, Subcommands& commands) {
  // One set of fields serves all these commands, since a run chooses only one. Some fields change
  // role: tokens and emotes are input files for encode but output files for decode, and output is
  // used by both pack and encode.
  struct Options {
    std::string archive;
    std::vector<std::string> archives;
    std::string label;
    // Ids stay text while parsing, so that the validator can reject a bad one as an argument
    // error; the command's callback converts them afterwards.
    std::string file_id;
    std::string output;
    std::string manifest;
    std::string tokens;
    std::string emotes;
    std::string resource;
    std::string table_id = "0x0E000007";
    bool json = false;
    unsigned window_log_max = quellmark_dat::kDefaultWindowLogMax;
    // Owned by the CLI app; kept so that decode can ask whether the argument was given.
    CLI::Option* tokens_out = nullptr;
  };
  // The parser fills these fields by reference and the callbacks read them, both after this
  // function has returned. Each callback holds a copy of the pointer, which keeps the fields
  // alive; a plain local would dangle.
  const auto o = std::make_shared<Options>();
  using tool_common::end_run;

  auto* ls = commands.add(app, "ls", "List the header, namespaces and entries of an archive",
                          [o] { return end_run(xra::run_ls(o->archive, o->json)); });
  ls->add_option("ARCHIVE", o->archive, "XRA archive")->required();
  ls->add_flag("--json", o->json, "Print JSON instead of text");

  auto* cat = commands.add(app, "cat", "Write one entry's contents, decompressed, to stdout", [o] {
    // The check on FILE_ID below has already passed when this runs, which is what validated_u32
    // relies on.
    return end_run(xra::run_cat(o->archive, o->label, xra::validated_u32(o->file_id),
                                {.window_log_max = o->window_log_max}));
  });
  cat->add_option("ARCHIVE", o->archive, "XRA archive")->required();
  cat->add_option("NAMESPACE", o->label, "Namespace label, such as zuz/portal")->required();
  cat->add_option("FILE_ID", o->file_id, "File id, decimal or 0x-hexadecimal")
      ->required()
      ->check(xra::u32_validator("FILE_ID"));
  xra::add_window_option(*cat, o->window_log_max);

  auto* verify = commands.add(
      app, "verify", "Read every entry of each archive and check that lookups find it", [o] {
        // Builds a path from each argument string, as the archives are parsed into plain strings.
        return end_run(xra::run_verify(
            std::vector<std::filesystem::path>(o->archives.begin(), o->archives.end()),
            {.window_log_max = o->window_log_max}));
      });
  verify->add_option("ARCHIVE", o->archives, "XRA archives")->required();
  xra::add_window_option(*verify, o->window_log_max);

  auto* pack = commands.add(app, "pack", "Build a version-2 archive from a manifest",
                            [o] { return end_run(xra::run_pack(o->output, o->manifest)); });
  pack->add_option("OUTPUT", o->output, "Archive to write (replaced only when complete)")
      ->required();
  pack->add_option("MANIFEST", o->manifest, "Manifest: one entry per line")->required();

  auto* poses = app.add_subcommand("chat-poses", "Convert chat pose tables to and from TSV");
  // chat-poses does nothing alone: exactly one of encode or decode must follow.
  poses->require_subcommand(1);
  auto* encode = commands.add(*poses, "encode", "Write a chat pose table from two TSV files", [o] {
    return end_run(xra::run_chat_poses_encode(o->tokens, o->emotes, o->output,
                                              xra::validated_u32(o->table_id)));
  });
  encode->add_option("TOKENS", o->tokens, "TSV of token<TAB>pose lines")->required();
  encode->add_option("EMOTES", o->emotes, "TSV of pose<TAB>my_emote<TAB>other_emote lines")
      ->required();
  encode->add_option("OUTPUT", o->output, "Resource file to write")->required();
  // The default is text like a typed value, so it takes the same conversion; capture_default_str
  // shows it in the help.
  encode->add_option("--id", o->table_id, "Table id stored in the resource")
      ->check(xra::u32_validator("ID"))
      ->capture_default_str();
  auto* decode = commands.add(*poses, "decode", "Print a chat pose table resource as TSV", [o] {
    std::optional<std::filesystem::path> tokens, emotes;
    // An option tests true when it was given on the command line. Testing TOKENS_OUT is enough for
    // both paths, because it cannot be given without EMOTES_OUT. With neither, both optionals stay
    // empty.
    if (*o->tokens_out) {
      tokens = o->tokens;
      emotes = o->emotes;
    }
    return end_run(xra::run_chat_poses_decode(o->resource, tokens, emotes));
  });
  decode->add_option("RESOURCE", o->resource, "Chat pose table resource ('-' for stdin)")
      ->required();
  o->tokens_out = decode->add_option("TOKENS_OUT", o->tokens, "Write the tokens TSV here");
  auto* emotes_out = decode->add_option("EMOTES_OUT", o->emotes, "Write the emotes TSV here");
  // Naming one output file alone is an argument error: "decode RES a.tsv" is refused, while
  // "decode RES a.tsv b.tsv" sets both.
  o->tokens_out->needs(emotes_out);
}

int main_impl(int argc, char** argv) {
  // Over a file-size limit a write then fails with EFBIG, which is
  // reported and cleaned up after, instead of killing the process.
  ::signal(SIGXFSZ, SIG_IGN);

  CLI::App app{"Build, list, read and check XRA archives and chat pose tables", "xra"};
  app.set_version_flag("-V,--version", "xra 0.1.0");
  app.require_subcommand(1);

  // The declare functions register their commands here before parsing; the chosen one runs only
  // after the whole command line was accepted.
  Subcommands commands;
  declare_archive_commands(app, commands);
  xra::declare_content_commands(app, commands); // extract, which, diff, catalog
  xra::declare_grep_command(app, commands);
  xra::declare_mount_command(app, commands);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return tool_common::end_parse(parse_end(app, e), xra::kStdoutFailure);
  }
  // Without a chosen command there is no status to return, so the run counts as a usage error.
  return commands.run_chosen().value_or(tool_common::kExitUsage);
}

} // namespace

int main(int argc, char** argv) {
  return tool_common::guarded_main([&] { return main_impl(argc, argv); });
}
