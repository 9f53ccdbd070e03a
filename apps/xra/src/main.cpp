// xra: build, list, read and check XRA archives and chat pose tables.

#include "commands.hpp"
#include "content_commands.hpp"
#include "file_io.hpp"
#include "text.hpp"
#include "u32_option.hpp"

#include "quellmark_content/error_report.hpp"
#include "quellmark_dat/file_type/chat_pose_table.hpp"

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <fmt/format.h>
#include <new>
#include <sstream>
#include <unistd.h>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int report_failure(const quellmark_content::Error& error) {
  // Messages quote the bytes they were given; a NUL byte would vanish on
  // most terminals and cut the report short for many readers.
  std::string report = quellmark_content::format_error_report(error);
  for (std::size_t at = report.find('\0'); at != std::string::npos; at = report.find('\0', at)) {
    report.replace(at, 1, "\\x00");
  }
  xra::write_stderr(report);
  return kExitFailure;
}

// The parser's message and exit status. Help and version text is written
// like any other output, so a failed write fails the run; every argument
// error exits 2.
int end_parse(const CLI::App& app, const CLI::ParseError& e) {
  std::ostringstream text;
  std::ostringstream errors;
  const int status = app.exit(e, text, errors);
  xra::write_stderr(errors.str());
  xra::Output out(STDOUT_FILENO, false);
  out.write(text.str());
  if (auto written = xra::finish(out); !written) {
    return xra::quiet_end(written.error()) ? kExitFailure : report_failure(written.error());
  }
  return status == 0 ? 0 : kExitUsage;
}

int main_impl(int argc, char** argv) {
  // Over a file-size limit a write then fails with EFBIG, which is
  // reported and cleaned up after, instead of killing the process.
  ::signal(SIGXFSZ, SIG_IGN);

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
      ->check(xra::u32_validator("FILE_ID"));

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
      ->check(xra::u32_validator("ID"))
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
    return end_parse(app, e);
  }

  if (auto status = content_commands.run()) return *status;

  xra::Result result;
  if (*ls) {
    result = xra::run_ls(archive, json);
  } else if (*cat) {
    result = xra::run_cat(archive, label, xra::validated_u32(file_id));
  } else if (*verify) {
    std::vector<std::filesystem::path> paths(archives.begin(), archives.end());
    result = xra::run_verify(paths);
  } else if (*pack) {
    result = xra::run_pack(output, manifest);
  } else if (*encode) {
    result = xra::run_chat_poses_encode(tokens, emotes, output, xra::validated_u32(table_id));
  } else if (*decode) {
    std::optional<std::filesystem::path> t, e;
    if (*tokens_out) {
      t = tokens;
      e = emotes;
    }
    result = xra::run_chat_poses_decode(resource, t, e);
  }
  if (!result) {
    if (xra::quiet_end(result.error())) return kExitFailure;
    return report_failure(result.error());
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  try {
    return main_impl(argc, argv);
  } catch (const std::bad_alloc&) {
    return report_failure(quellmark_content::Error("out of memory"));
  } catch (const std::exception& error) {
    return report_failure(quellmark_content::Error(error.what()));
  }
}
