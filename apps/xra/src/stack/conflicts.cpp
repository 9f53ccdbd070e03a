#include "answers/holder_record.hpp"
#include "answers/serving_record.hpp"
#include "answers/text_layout.hpp"
#include "base/file_io.hpp"
#include "base/text.hpp"
#include "stack/content_mount.hpp"
#include "stack/stack_commands.hpp"

#include "quellmark_content/conflict_scan.hpp"
#include "quellmark_dat/resource_source.hpp"
#include "tool_common/entry_text.hpp"
#include "tool_common/json_writer.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fmt/format.h>
#include <span>
#include <string>
#include <vector>

namespace xra {

using quellmark_content::Conflict;
using quellmark_content::ConflictCopy;
using quellmark_content::ConflictScan;
using quellmark_content::Error;
using quellmark_content::ViewSource;
using quellmark_dat::XraEntry;

namespace {

// A conflict's lines laid out in place, as the formatted lines below read,
// for output into a file or a pipe, where paths and labels go as they are:
// a pair of archives that differ everywhere has a million of them.
class ConflictText {
public:
  ConflictText(Output& out, const ConflictScan& scan, std::size_t archives)
      : out_(out), scan_(scan), archives_(archives) {
    for (std::uint8_t f = 0; f < flags_.size(); ++f)
      flags_[f] = tool_common::flag_names(f & tool_common::kNamedFlags);
  }

  void write(const Conflict& c, bool after_another) {
    if (c.namespace_ != namespace_ && namespace_ != nullptr && *c.namespace_ == *namespace_) {
      // Another archive's span of the same label: the same text.
      namespace_ = c.namespace_;
    }
    if (repeats_last(c, after_another)) {
      hold_back(c.file_id);
      return;
    }
    flush();
    lay_out(c, after_another);
  }

  // The same for the usual conflict of a pair of archives, given as the
  // two entries: what its text shows is checked on them directly.
  void write_pair(const quellmark_dat::ResourceNamespace& ns, const XraEntry& first,
                  const XraEntry& second, bool after_another) {
    if (last_pair_ && &ns == namespace_ && after_another == last_after_another_ &&
        first.size == last_copies_[0].size && second.size == last_copies_[1].size &&
        shown_flags(first) == last_copies_[0].flags && shown_flags(second) == last_copies_[1].flags)
        [[likely]] {
      hold_back(first.file_id);
      return;
    }
    scan_.pair_conflict(ns, first, second, pair_);
    write(pair_, after_another);
  }

  // Writes out the conflicts held back; before any other output.
  void flush() {
    if (held_back_ == 0) return;
    out_.write(std::string_view(batch_.data(), held_back_ * last_.size()));
    held_back_ = 0;
    next_hex_ = batch_.data() + hex_at_;
  }

private:
  // What the text of a conflict shows, but for its file id.
  struct Shown {
    std::size_t source;
    std::uint32_t size;
    std::uint8_t flags;
    friend bool operator==(const Shown&, const Shown&) = default;
  };

  // The serving copy and its reason follow from the copies' archives and
  // flags, so comparing those compares them too.
  bool repeats_last(const Conflict& c, bool after_another) const {
    const std::size_t n = last_copies_.size();
    if (c.namespace_ != namespace_ || after_another != last_after_another_ ||
        c.copies.size() != n) {
      return false;
    }
    const ConflictCopy* const copies = c.copies.data();
    const Shown* const last = last_copies_.data();
    for (std::size_t h = 0; h < n; ++h) {
      if (last[h] != shown(copies[h])) return false;
    }
    return true;
  }

  static std::uint8_t shown_flags(const XraEntry& entry) {
    return static_cast<std::uint8_t>(entry.flags & tool_common::kNamedFlags);
  }
  static Shown shown(const ConflictCopy& copy) {
    return {copy.source, copy.entry->size, shown_flags(*copy.entry)};
  }

  // The text of the last conflict but for the file id, as a pair of
  // archives holding the same keys has a million times: written into a
  // batch of copies of that text, which goes out whole without a copy of
  // its own once full, and is then filled again with the next file ids.
  void hold_back(std::uint32_t file_id) {
    if (batch_.empty()) {
      batch_.reserve(last_.size() * batch_size_);
      for (std::size_t i = 0; i < batch_size_; ++i)
        batch_ += last_;
      next_hex_ = batch_.data() + hex_at_;
    }
    layout::put_hex8(next_hex_, file_id);
    next_hex_ += last_.size();
    if (++held_back_ == batch_size_) flush();
  }

  void lay_out(const Conflict& c, bool after_another) {
    using namespace layout;
    if (c.namespace_ != namespace_) {
      namespace_ = c.namespace_;
      label_ = namespace_->as_str();
    }
    const std::string_view label = label_;
    const std::string& server = scan_.source(c.copies[c.served].source).shown;
    const std::string_view reason = quellmark_dat::describe(c.reason);
    std::size_t most = 1 + label.size() + 3 + 8 + kHeldByRoom;
    for (const ConflictCopy& copy : c.copies)
      most += holder_line_room(scan_.source(copy.source).shown.size(), 32);
    most += 10 + server.size() + 2 + reason.size() + 12 + kMaxDecimal + 8;
    char* const start = out_.reserve(most);
    char* p = start;
    if (after_another) *p++ = '\n';
    p = put(p, label);
    p = put(p, ":0x");
    hex_at_ = static_cast<std::size_t>(p - start);
    p = put_hex8(p, c.file_id);
    p = put_held_by(p, c.copies.size(), archives_);
    for (std::size_t h = 0; h < c.copies.size(); ++h) {
      const ConflictCopy& copy = c.copies[h];
      p = put_holder_line(p, h == c.served, scan_.source(copy.source).shown, copy.entry->size,
                          flags_[copy.entry->flags & tool_common::kNamedFlags]);
    }
    p = put(p, "served by ");
    p = put(p, server);
    p = put(p, ": ");
    p = put(p, reason);
    p = put(p, ", shadowing ");
    p = put_decimal(p, c.copies.size() - 1);
    p = put(p, c.copies.size() == 2 ? " copy\n" : " copies\n");
    last_.assign(start, p);
    batch_.clear();
    batch_size_ = (kBatchBytes + last_.size() - 1) / last_.size();
    last_after_another_ = after_another;
    last_copies_.clear();
    for (const ConflictCopy& copy : c.copies)
      last_copies_.push_back(shown(copy));
    last_pair_ =
        last_copies_.size() == 2 && last_copies_[0].source == 0 && last_copies_[1].source == 1;
    out_.commit(p);
  }

  Output& out_;
  const ConflictScan& scan_;
  std::size_t archives_;
  std::array<std::string, tool_common::kNamedFlags + 1> flags_;
  // The label of the namespace of the conflict written last.
  const quellmark_dat::ResourceNamespace* namespace_ = nullptr;
  std::string_view label_;
  // The text of the conflict written last, where its file id is, and what
  // it showed.
  std::string last_;
  std::size_t hex_at_ = 0;
  bool last_after_another_ = false;
  std::vector<Shown> last_copies_;
  // Whether the last conflict was of the two archives of a pair, in order.
  bool last_pair_ = false;
  // batch_size_ copies of last_, the first held_back_ of them with the ids
  // of the conflicts held back; made again only when last_ changes. A batch is as large as the
  // output writes out without a copy.
  static constexpr std::size_t kBatchBytes = 64 * 1024;
  std::string batch_;
  std::size_t batch_size_ = 1;
  std::size_t held_back_ = 0;
  char* next_hex_ = nullptr; // where the next id held back goes
  // The conflict a pair's entries make when they are laid out.
  Conflict pair_;
};

} // namespace

Result run_conflicts(const std::filesystem::path& path, bool json) {
  auto sources = mounted_view(path);
  if (!sources) return std::unexpected(std::move(sources.error()));
  ConflictScan scan(std::move(*sources));
  const std::size_t archives = scan.size();

  Output out(STDOUT_FILENO);
  tool_common::JsonWriter writer(out);
  ConflictText fast(out, scan, archives);
  if (json) writer.begin_object().key("conflicts").begin_array();
  std::size_t count = 0;
  // The conflict as a record, its holders kept in one vector throughout.
  std::vector<HolderRecord> holders;
  const auto record = [&](const Conflict& c) {
    holders.clear();
    for (std::size_t h = 0; h < c.copies.size(); ++h) {
      const ViewSource& source = scan.source(c.copies[h].source);
      holders.push_back({source.shown, source.native, c.copies[h].entry, h == c.served});
    }
    return ServingRecord{c.namespace_->as_str(), c.file_id,
                         scan.source(c.copies[c.served].source).shown, c.reason, holders};
  };
  const auto as_json = [&](const Conflict& c) {
    write_conflict_json(writer, record(c));
    ++count;
  };
  const auto as_laid_out = [&](const Conflict& c) {
    fast.write(c, count != 0);
    ++count;
  };
  const auto pair_laid_out = [&](const quellmark_dat::ResourceNamespace& ns, const XraEntry& first,
                                 const XraEntry& second) {
    fast.write_pair(ns, first, second, count != 0);
    ++count;
  };
  const auto as_escaped = [&](const Conflict& c) {
    write_conflict_text(out, record(c), archives, count != 0);
    ++count;
  };
  auto scanned = json             ? scan.each(as_json)
                 : !out.escapes() ? scan.each(pair_laid_out, as_laid_out)
                                  : scan.each(as_escaped);
  if (!scanned) {
    fast.flush();
    return std::unexpected(std::move(scanned.error()));
  }
  fast.flush();
  if (json) {
    writer.end_array().key("count").number(count).end_object();
  } else {
    const char* noun = archives == 1 ? "archive" : "archives";
    if (count == 0) {
      out.write(fmt::format("no key is held by more than one of {} mounted {}\n", archives, noun));
    } else {
      out.write(fmt::format("\n{} {} held by more than one of {} mounted {}\n", count,
                            count == 1 ? "key is" : "keys are", archives, noun));
    }
  }
  return finish(out);
}

} // namespace xra
