/*
 * Compares two sets of archives by walking their entries in key order side by side, as in the
 * merge step of a merge sort. write_diff opens both sides, wraps each in a ResolvedView and passes
 * keys found on one side or on both to a Comparison, which writes text or JSON and counts the
 * changes. run_diff does the same onto standard output and flushes it before giving the answer.
 */
#include "commands.hpp"
#include "content_mount.hpp"
#include "entry_flags.hpp"
#include "file_io.hpp"
#include "resolved_view.hpp"
#include "text.hpp"

#include "quellmark_dat/display_path.hpp"

#include <fmt/format.h>
#include <system_error>

namespace xra {

using quellmark_content::Error;
using quellmark_dat::XraEntry;

namespace {

// One archive as it is, found by the path rule every command uses; an
// archive without namespaces compares as empty instead of failing a mount.
std::expected<std::vector<ViewSource>, Error> archive_view(const std::filesystem::path& given) {
  auto path = quellmark_content::xra_archive_path(given);
  if (!path) return std::unexpected(std::move(path.error()));
  auto reader = open_archive(*path);
  if (!reader) return std::unexpected(std::move(reader.error()));
  std::vector<ViewSource> sources;
  sources.push_back({quellmark_dat::display_path(*path),
                     std::make_shared<const quellmark_dat::XraReader>(std::move(*reader))});
  return sources;
}

// A key on one side, together with the view that can name its archive. Both members are
// references, so a Side is valid only until that view's current entry is replaced; write_diff
// builds one per call and advances afterwards.
struct Side {
  const ResolvedView& view;
  const ServedEntry& served;
  std::string_view label() const { return served.namespace_->as_str(); }
  const XraEntry& entry() const { return served.entry; }
  const quellmark_dat::XraReader& reader() const { return *view.source(served.source).reader; }
  const std::string& archive() const { return view.source(served.source).shown; }
};

// For example zuz/portal:0x0E000007, with the id padded to eight digits.
std::string key_text(const Side& side) {
  return fmt::format("{}:0x{:08X}", side.label(), side.entry().file_id);
}

// Writes the report as changes arrive. begin() comes first and end() last, because together they
// open and close the JSON document; in text mode both write nothing. The counter changes_ serves
// both the commas and the final answer.
class Comparison {
public:
  Comparison(bool json, bool stored, Output& out) : json_(json), stored_(stored), out_(out) {}

  void begin(const std::string& old_shown, const std::string& new_shown) {
    if (!json_) return;
    out_.write(fmt::format("{{\n  \"old\": \"{}\",\n  \"new\": \"{}\",\n  \"compared\": \"{}\",\n"
                           "  \"changes\": [",
                           json_escape(old_shown), json_escape(new_shown),
                           stored_ ? "stored bytes" : "contents"));
  }

  void end() {
    // With no changes the bracket closes on the line that opened it, giving "changes": [].
    if (json_) out_.write(changes_ == 0 ? "]\n}\n" : "\n  ]\n}\n");
  }

  void only_in(const Side& side, bool added) {
    // Counted before writing, because separator() takes a count of 1 to mean the first element.
    ++changes_;
    const char* change = added ? "added" : "removed";
    if (!json_) {
      out_.write(fmt::format("{} {}\n", change, out_.as_shown(key_text(side))));
      return;
    }
    out_.write(fmt::format("{}\n    {{\"change\": \"{}\", {}, \"{}\": {}}}", separator(), change,
                           key_json(side), added ? "new" : "old", entry_json(side)));
  }

  // Compares a key that both sides hold. Each difference adds a JSON name to one list and a
  // readable phrase to the other, so the two formats report the same findings.
  std::expected<void, Error> both(const Side& old_side, const Side& new_side) {
    const XraEntry& a = old_side.entry();
    const XraEntry& b = new_side.entry();
    std::vector<std::string> names;
    std::vector<std::string> texts;
    if (a.size != b.size) {
      names.push_back("size");
      texts.push_back(fmt::format("size {} -> {}", a.size, b.size));
    }
    // Without --stored a different stored size is no difference, since equal contents can be
    // compressed to different lengths.
    if (stored_ && a.comp_size != b.comp_size) {
      names.push_back("stored_size");
      texts.push_back(fmt::format("stored size {} -> {}", a.comp_size, b.comp_size));
    }
    if (a.flags != b.flags) {
      names.push_back("flags");
      texts.push_back(fmt::format("flags {} -> {}", flag_text(a.flags), flag_text(b.flags)));
    }
    if (a.type_id != b.type_id) {
      names.push_back("type_id");
      texts.push_back(fmt::format("type 0x{:X} -> 0x{:X}", a.type_id, b.type_id));
    }
    // Runs even when the sizes already differ, so a size change from 10 to 12 is listed as "size
    // 10 -> 12, contents".
    auto same = same_contents(old_side, new_side);
    if (!same) return std::unexpected(std::move(same.error()));
    if (!*same) {
      names.push_back("contents");
      texts.push_back("contents");
    }
    // Equal entries write nothing and leave the count alone.
    if (names.empty()) return {};

    ++changes_;
    if (!json_) {
      out_.write(fmt::format("changed {}: {}\n", out_.as_shown(key_text(new_side)),
                             fmt::join(texts, ", ")));
      return {};
    }
    std::string quoted;
    for (const auto& name : names)
      quoted += fmt::format("{}\"{}\"", quoted.empty() ? "" : ", ", name);
    out_.write(fmt::format(
        "{}\n    {{\"change\": \"changed\", {}, \"differences\": [{}], \"old\": {}, \"new\": {}}}",
        separator(), key_json(new_side), quoted, entry_json(old_side), entry_json(new_side)));
    return {};
  }

  bool different() const noexcept { return changes_ != 0; }

private:
  // Tries the cheap answers first: stored sizes, then stored bytes, and decompression only when
  // those cannot decide. With --stored it never decompresses.
  std::expected<bool, Error> same_contents(const Side& old_side, const Side& new_side) const {
    const XraEntry& a = old_side.entry();
    const XraEntry& b = new_side.entry();
    // Adds the key and archive to a read error, which would otherwise not say which side failed.
    const auto read = [](const Side& side, bool as_stored) {
      auto bytes = as_stored ? side.reader().read_stored_bytes(side.entry())
                             : side.reader().read_entry_data(side.entry());
      if (!bytes) {
        return std::expected<quellmark_dat::Bytes, Error>(
            std::unexpected(Error::from_dat(bytes.error())
                                .context(fmt::format("failed to read {} from {}", key_text(side),
                                                     side.archive()))));
      }
      return std::expected<quellmark_dat::Bytes, Error>(std::move(*bytes));
    };
    // Equal stored bytes under the same compression flag decode alike, so
    // only entries whose stored bytes differ are decompressed.
    const bool may_match_stored = a.comp_size == b.comp_size;
    // Different lengths cannot hold equal bytes, so nothing is read.
    if (stored_ && !may_match_stored) return false;
    if (may_match_stored) {
      auto x = read(old_side, true);
      if (!x) return std::unexpected(std::move(x.error()));
      auto y = read(new_side, true);
      if (!y) return std::unexpected(std::move(y.error()));
      const bool equal = x->view() == y->view();
      if (stored_) return equal;
      // Equal bytes with only one side marked compressed prove nothing about the contents, so that
      // case goes on to the decoded comparison.
      if (equal && a.compressed() == b.compressed()) return true;
    }
    if (!a.compressed() && !b.compressed()) return false; // the stored bytes were the contents
    // At least one side is compressed here, for example 40 stored bytes against 100 plain ones
    // that may still decode to the same contents.
    auto x = read(old_side, false);
    if (!x) return std::unexpected(std::move(x.error()));
    auto y = read(new_side, false);
    if (!y) return std::unexpected(std::move(y.error()));
    return x->view() == y->view();
  }

  // Goes before an element, so the first gets no comma and the last leaves none trailing.
  const char* separator() const { return changes_ == 1 ? "" : ","; }

  static std::string key_json(const Side& side) {
    return fmt::format("\"namespace\": \"{}\", \"file_id\": \"0x{:08X}\"",
                       json_escape(side.label()), side.entry().file_id);
  }

  static std::string entry_json(const Side& side) {
    const XraEntry& e = side.entry();
    return fmt::format("{{\"archive\": \"{}\", \"size\": {}, \"stored_size\": {}, \"type_id\": {}, "
                       "\"flags\": {}, \"compressed\": {}, \"fallback\": {}}}",
                       json_escape(side.archive()), e.size, e.comp_size, e.type_id, e.flags,
                       e.compressed(), e.fallback());
  }

  bool json_;
  bool stored_;
  Output& out_;
  std::size_t changes_ = 0;
};

// Orders by namespace, then by file id. The merge in write_diff relies on both views yielding keys
// in this same order; otherwise a shared key could show up as removed and added.
int compare_keys(const ServedEntry& a, const ServedEntry& b) {
  if (*a.namespace_ != *b.namespace_) return *a.namespace_ < *b.namespace_ ? -1 : 1;
  if (a.entry.file_id != b.entry.file_id) return a.entry.file_id < b.entry.file_id ? -1 : 1;
  return 0;
}

} // namespace

std::expected<bool, Error> write_diff(const std::filesystem::path& old_path,
                                      const std::filesystem::path& new_path, bool json,
                                      bool stored, Output& out) {
  // Directories compare what posecat would see; two archives compare as
  // they are.
  std::error_code ec;
  // One directory is enough to mount both sides, so an archive compared with a directory follows
  // the mounting rules too. The error_code form makes a missing path count as "not a directory"
  // instead of throwing; opening it then reports the problem.
  const bool mount =
      std::filesystem::is_directory(old_path, ec) || std::filesystem::is_directory(new_path, ec);
  auto old_sources = mount ? mounted_view(old_path) : archive_view(old_path);
  if (!old_sources) return std::unexpected(std::move(old_sources.error()));
  auto new_sources = mount ? mounted_view(new_path) : archive_view(new_path);
  if (!new_sources) return std::unexpected(std::move(new_sources.error()));

  ResolvedView old_view(std::move(*old_sources));
  ResolvedView new_view(std::move(*new_sources));
  Comparison comparison(json, stored, out);
  // Comes after both sides have opened, so a path that cannot be opened leaves no half-written
  // report.
  comparison.begin(quellmark_dat::display_path(old_path), quellmark_dat::display_path(new_path));

  // From here on a and b hold the next entry of each side not yet reported, or an empty value once
  // that side has run out.
  auto a = old_view.next();
  auto b = new_view.next();
  while (true) {
    if (!a) return std::unexpected(std::move(a.error()));
    if (!b) return std::unexpected(std::move(b.error()));
    if (!*a && !*b) break;
    // A side that has run out sorts last, so the rest of the other side drains as removed or
    // added. With old ids 1 and 3 and new ids 2 and 3 in one namespace, 1 is removed, 2 is added
    // and 3 is compared.
    const int order = !*a ? 1 : !*b ? -1 : compare_keys(**a, **b);
    if (order < 0) {
      comparison.only_in({old_view, **a}, false);
      a = old_view.next();
    } else if (order > 0) {
      comparison.only_in({new_view, **b}, true);
      b = new_view.next();
    } else {
      if (auto ok = comparison.both({old_view, **a}, {new_view, **b}); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
      a = old_view.next();
      b = new_view.next();
    }
  }
  comparison.end();
  return comparison.different();
}

std::expected<bool, Error> run_diff(const std::filesystem::path& old_path,
                                    const std::filesystem::path& new_path, bool json, bool stored) {
  Output out(STDOUT_FILENO);
  auto different = write_diff(old_path, new_path, json, stored, out);
  if (!different) return different;
  // Buffered output may fail only at this flush, so the answer is not returned before it succeeds.
  if (auto flushed = finish(out); !flushed) return std::unexpected(std::move(flushed.error()));
  return different;
}

} // namespace xra
