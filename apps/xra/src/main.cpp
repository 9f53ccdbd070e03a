// xra: build, list, read and check XRA archives and chat pose tables.

#include "commands.hpp"
#include "content_commands.hpp"
#include "file_io.hpp"
#include "text.hpp"

#include "quellmark_content/error_report.hpp"
#include "quellmark_dat/file_type/chat_pose_table.hpp"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fmt/format.h>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

CLI::Validator u32_validator(std::string name) {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        auto value = xra::parse_u32(text);
        return value ? std::string() : value.error();
      },
      "", std::move(name));
}

std::uint32_t to_u32(const std::string& text) {
  return *xra::parse_u32(text); // validated while parsing
}

} // namespace

int main(int argc, char** argv) {
  CLI::App app{"Build, list, read and check XRA archives and chat pose tables", "xra"};
  app.set_version_flag("-V,--version", "xra 0.1.0");
  app.require_subcommand(1);

  std::string archive;
  std::vector<std::string> archives;
  std::string label;
  std::string file_id;
  std::string output;
  std::string manifest;
  std::string tokens;
  std::string emotes;
  std::string resource;
  std::string table_id = "0x0E000007";
  bool json = false;

  auto* ls = app.add_subcommand("ls", "List the header, namespaces and entries of an archive");
  ls->add_option("ARCHIVE", archive, "XRA archive")->required();
  ls->add_flag("--json", json, "Print JSON instead of text");

  auto* cat = app.add_subcommand("cat", "Write one entry's contents, decompressed, to stdout");
  cat->add_option("ARCHIVE", archive, "XRA archive")->required();
  cat->add_option("NAMESPACE", label, "Namespace label, such as zuz/portal")->required();
  cat->add_option("FILE_ID", file_id, "File id, decimal or 0x-hexadecimal")
      ->required()
      ->check(u32_validator("FILE_ID"));

  auto* verify = app.add_subcommand(
      "verify", "Read every entry of each archive and check that lookups find it");
  verify->add_option("ARCHIVE", archives, "XRA archives")->required();

  auto* pack = app.add_subcommand("pack", "Build a version-2 archive from a manifest");
  pack->add_option("OUTPUT", output, "Archive to write (replaced only when complete)")->required();
  pack->add_option("MANIFEST", manifest, "Manifest: one entry per line")->required();

  auto* poses = app.add_subcommand("chat-poses", "Convert chat pose tables to and from TSV");
  poses->require_subcommand(1);
  auto* encode = poses->add_subcommand("encode", "Write a chat pose table from two TSV files");
  encode->add_option("TOKENS", tokens, "TSV of token<TAB>pose lines")->required();
  encode->add_option("EMOTES", emotes, "TSV of pose<TAB>my_emote<TAB>other_emote lines")
      ->required();
  encode->add_option("OUTPUT", output, "Resource file to write")->required();
  encode->add_option("--id", table_id, "Table id stored in the resource")
      ->check(u32_validator("ID"))
      ->capture_default_str();
  auto* decode = poses->add_subcommand("decode", "Print a chat pose table resource as TSV");
  decode->add_option("RESOURCE", resource, "Chat pose table resource ('-' for stdin)")->required();
  auto* tokens_out = decode->add_option("TOKENS_OUT", tokens, "Write the tokens TSV here");
  auto* emotes_out = decode->add_option("EMOTES_OUT", emotes, "Write the emotes TSV here");
  tokens_out->needs(emotes_out);

  const xra::ContentCommands content_commands(app); // extract, which, diff, catalog

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version exit 0; every argument error exits 2.
    return app.exit(e) == 0 ? 0 : kExitUsage;
  }

  if (auto status = content_commands.run()) return *status;

  xra::Result result;
  if (*ls) {
    result = xra::run_ls(archive, json);
  } else if (*cat) {
    result = xra::run_cat(archive, label, to_u32(file_id));
  } else if (*verify) {
    std::vector<std::filesystem::path> paths(archives.begin(), archives.end());
    result = xra::run_verify(paths);
  } else if (*pack) {
    result = xra::run_pack(output, manifest);
  } else if (*encode) {
    result = xra::run_chat_poses_encode(tokens, emotes, output, to_u32(table_id));
  } else if (*decode) {
    std::optional<std::filesystem::path> t, e;
    if (*tokens_out) {
      t = tokens;
      e = emotes;
    }
    result = xra::run_chat_poses_decode(resource, t, e);
  }
  if (!result) {
    xra::write_stderr(quellmark_content::format_error_report(result.error()));
    return kExitFailure;
  }
  return 0;
}
