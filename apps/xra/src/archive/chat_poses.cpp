/*
 * Converts a chat pose table between its binary resource and two tab-separated text files, one of
 * tokens and one of emotes. Encoding reads each file through read_tsv, which turns escaped text
 * into stored bytes, then hands the rows in file order to the table encoder and writes the output
 * last, so an earlier failure leaves it untouched. Decoding collects views of the raw strings in a
 * RawTable, renders them as escaped text, and writes either the pair of files or one listing on
 * standard output. Questionable rows only cause a warning; malformed ones end the run with an
 * error.
 */
#include "archive/archive_commands.hpp"
#include "archive/pose_text.hpp"
#include "base/file_io.hpp"
#include "base/text.hpp"

#include "quellmark_dat/display_path.hpp"
#include "quellmark_dat/error.hpp"
#include "quellmark_dat/file_type/chat_pose_table_layout.hpp"
#include "quellmark_dat/file_type/chat_pose_table_raw.hpp"
#include "quellmark_dat/file_type/chat_pose_table_writer.hpp"
#include "quellmark_dat/record_reader.hpp"
#include "quellmark_dat/text_decode.hpp"
#include "quellmark_dat/utf8.hpp"
#include "tool_common/run.hpp"

#include <array>
#include <cstdio>
#include <fmt/format.h>
#include <map>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace xra {

using quellmark_content::Error;
using quellmark_dat::RecordReader;

namespace {

using quellmark_dat::chat_pose_layout::kMaxCount;
using quellmark_dat::chat_pose_layout::kMaxStringSize;

struct TsvRow {
  // Counted from 1 over all lines of the file, skipped ones included, so messages match what an
  // editor shows.
  std::size_t line;
  std::vector<std::string> fields; // stored bytes
};

void warn(const std::string& text) {
  tool_common::write_stderr_line(fmt::format("warning: {}", text));
}

// Reads a TSV file of rows with exactly `names.size()` fields. Blank lines
// and lines starting with '#' are skipped; a leading UTF-8 byte-order mark
// and CR before LF are dropped.
std::expected<std::vector<TsvRow>, Error> read_tsv(const std::filesystem::path& path,
                                                   const std::vector<std::string_view>& names) {
  const std::string shown = quellmark_dat::display_path(path);
  auto data = read_file(path);
  if (!data) {
    if (data.error().failure == ReadFailure::TooLarge) {
      return std::unexpected(Error(fmt::format("{} is too large", shown)));
    }
    return std::unexpected(
        Error::from_io(data.error().io).context(fmt::format("cannot read {}", shown)));
  }
  // The mark has to go before lines are split: left in place, it would hide a '#' that opens the
  // first line, and that comment would be read as a row.
  const std::string_view all =
      without_utf8_bom({reinterpret_cast<const char*>(data->data()), data->size()});

  std::vector<TsvRow> rows;
  std::size_t number = 0;
  std::size_t start = 0;
  // A last line without LF is still read, and a final LF adds no empty line: for "a\tb\n", 4 bytes
  // long, end is 3, start becomes 4 and the loop stops.
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(start, end - start);
    start = end + 1;
    ++number;
    // Done before the test for a blank line, so that a line holding only CR LF counts as blank.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.starts_with('#')) continue;

    const auto fail = [&](const std::string& text) {
      return std::unexpected(Error(fmt::format("{}:{}: {}", shown, number, text)));
    };
    // Comes after the skip above, so comment lines may hold any bytes.
    if (auto bad = quellmark_dat::validate_utf8(line)) {
      return fail(
          fmt::format("line is not valid UTF-8 ({}); write raw bytes as \\xHH", bad->to_string()));
    }
    std::vector<std::string_view> texts;
    // Empty fields are kept, since an empty string is a value: "a\t\tb" gives "a", "" and "b", and
    // a trailing tab gives an empty last field. Without a further tab, npos as the length takes
    // the rest of the line.
    for (std::size_t from = 0;;) {
      const std::size_t tab = line.find('\t', from);
      texts.push_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    if (texts.size() != names.size()) {
      std::string expected;
      for (const auto& name : names)
        expected += (expected.empty() ? "" : ", ") + std::string(name);
      return fail(fmt::format("expected {} tab-separated fields ({}), found {}", names.size(),
                              expected, texts.size()));
    }
    TsvRow row{number, {}};
    for (std::size_t i = 0; i < texts.size(); ++i) {
      auto field = parse_pose_field(texts[i]);
      if (!field) return fail(fmt::format("{}: {}", names[i], field.error()));
      // The limit applies to the parsed bytes, not to the text: \x23 is four characters in the
      // file but one byte here.
      if (field->bytes.size() > kMaxStringSize) {
        return fail(fmt::format("{} is {} bytes long; the table stores at most {}", names[i],
                                field->bytes.size(), kMaxStringSize));
      }
      // The row is still accepted with its UTF-8 bytes: an unmarked "é" is stored as C3 A9, which
      // readers show as "Ã©".
      if (field->unmarked_non_ascii) {
        warn(fmt::format("{}:{}: {} holds non-ASCII text without \\B or \\W; readers will "
                         "decode its UTF-8 bytes as windows-1252",
                         shown, number, names[i]));
      }
      row.fields.push_back(std::move(field->bytes));
    }
    rows.push_back(std::move(row));
  }
  if (rows.size() > kMaxCount) {
    return std::unexpected(Error(fmt::format("{} holds {} rows; the table stores at most {}", shown,
                                             rows.size(), kMaxCount)));
  }
  // Readers keep the last row of a repeated key, compared as they decode
  // it: one word marked \W on one line and \B on another is one key.
  std::map<std::string, std::size_t> first_line;
  for (const auto& row : rows) {
    const std::string& stored = row.fields[0];
    std::string key = quellmark_dat::decode_whatwg(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size()));
    if (auto [it, inserted] = first_line.emplace(std::move(key), row.line); !inserted) {
      warn(fmt::format("{}:{}: {} repeats line {}; readers keep the last one", shown, row.line,
                       names[0], it->second));
    }
  }
  return rows;
}

// The raw strings of a table, in stored order: views into the resource,
// kept as stored so a decoded file encodes back to the same bytes.
struct RawTable final : quellmark_dat::RawChatPoseVisitor {
  // The buffer the resource was read into must outlive these views, so it has to stay alive and
  // unchanged until the rows are rendered.
  std::vector<std::array<std::string_view, 2>> poses;
  std::vector<std::array<std::string_view, 3>> emotes;

  // The announced count only reserves room; the rows themselves come from the calls to pose, and
  // likewise for emotes.
  void chat_pose_hash_size(std::uint16_t count) override { poses.reserve(count); }
  void pose(std::string_view token, std::string_view pose) override {
    poses.push_back({token, pose});
  }
  void chat_emote_hash_size(std::uint16_t count) override { emotes.reserve(count); }
  void emote(std::string_view pose, std::string_view my_emote,
             std::string_view other_emote) override {
    emotes.push_back({pose, my_emote, other_emote});
  }
};

// One line of a TSV file, N fields joined by tabs. The '#' is replaced after rendering, so the
// backslash put in its place is not itself rendered: a first field "#a" becomes "\x23a". A row of
// empty strings still holds its tabs and is not skipped as blank when read back.
template <std::size_t N> std::string render_row(const std::array<std::string_view, N>& row) {
  std::string line;
  for (std::size_t i = 0; i < N; ++i) {
    std::string field = render_pose_field(row[i]);
    // A line starting with '#' would read back as a comment.
    if (i == 0 && field.starts_with('#')) field.replace(0, 1, "\\x23");
    line += (i == 0 ? "" : "\t") + field;
  }
  return line + "\n";
}

} // namespace

Result run_chat_poses_encode(const std::filesystem::path& tokens,
                             const std::filesystem::path& emotes,
                             const std::filesystem::path& output, std::uint32_t table_id) {
  // The names set both the number of fields a row must have and the wording of errors. With
  // exactly two or three fields guaranteed, the loops below can index them unchecked.
  auto token_rows = read_tsv(tokens, {"token", "pose"});
  if (!token_rows) return std::unexpected(std::move(token_rows.error()));
  auto emote_rows = read_tsv(emotes, {"pose", "my_emote", "other_emote"});
  if (!emote_rows) return std::unexpected(std::move(emote_rows.error()));

  quellmark_dat::ChatPoseTableSource source;
  source.id = table_id;
  // Rows keep their file order, repeated keys included, because readers let the last one win. The
  // strings are moved out, so token_rows and emote_rows are spent after these loops.
  for (auto& row : *token_rows) {
    source.poses.emplace_back(std::move(row.fields[0]), std::move(row.fields[1]));
  }
  for (auto& row : *emote_rows) {
    source.emotes.push_back(
        {std::move(row.fields[0]), std::move(row.fields[1]), std::move(row.fields[2])});
  }
  auto bytes = quellmark_dat::encode_chat_pose_table(source);
  if (!bytes) {
    return std::unexpected(Error("cannot encode the chat pose table", {bytes.error()}));
  }
  return write_output(output, *bytes);
}

Result run_chat_poses_decode(const std::filesystem::path& resource,
                             const std::optional<std::filesystem::path>& tokens_out,
                             const std::optional<std::filesystem::path>& emotes_out) {
  if (tokens_out && emotes_out) {
    // Checked before any reading, as two outputs naming one file could not hold both tables.
    if (auto distinct = check_distinct_outputs(*tokens_out, *emotes_out); !distinct) {
      return distinct;
    }
  }
  const std::string shown = quellmark_dat::display_path(resource);
  auto data = read_file(resource);
  if (!data) {
    if (data.error().failure == ReadFailure::TooLarge) {
      return std::unexpected(Error(fmt::format("{} is too large", shown)));
    }
    return std::unexpected(
        Error::from_io(data.error().io).context(fmt::format("cannot read {}", shown)));
  }
  RecordReader reader(*data);
  RawTable raw;
  // The rows land in raw through its callbacks while the call returns the table's id. After a
  // failure raw may hold part of a table, which is dropped with it.
  auto id = quellmark_dat::read_raw_chat_pose_table(reader, raw);
  if (!id) {
    return std::unexpected(Error::from_dat(quellmark_dat::DatError::bin_read(std::move(id.error())))
                               .context(fmt::format("failed to parse chat pose table {}", shown)));
  }

  // The heading starts with '#', so read_tsv skips it when the file is encoded again.
  std::string token_text = "# token\tpose\n";
  for (const auto& row : raw.poses)
    token_text += render_row(row);
  std::string emote_text = "# pose\tmy_emote\tother_emote\n";
  for (const auto& row : raw.emotes)
    emote_text += render_row(row);
  // Only a view: the two strings must live until write_outputs returns.
  const auto as_bytes = [](const std::string& text) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                         text.size());
  };

  if (tokens_out && emotes_out) {
    // The two files are one pair: neither is replaced unless both can be.
    const OutputFile outputs[] = {{*tokens_out, as_bytes(token_text)},
                                  {*emotes_out, as_bytes(emote_text)}};
    return write_outputs(outputs);
  }
  Output out(STDOUT_FILENO);
  // The id appears only in this listing, padded to eight digits, so 0x1F prints as 0x0000001F. The
  // pair of files does not carry it, and encoding takes it as table_id.
  out.write(fmt::format("# chat pose table id 0x{:08X}: {} tokens, {} poses\n", *id,
                        raw.poses.size(), raw.emotes.size()));
  out.write(token_text);
  out.write(emote_text);
  return finish(out);
}

} // namespace xra
