#pragma once

#include "answers/diff_change.hpp"
#include "stack/diff_view.hpp"
#include "tool_common/json_writer.hpp"

#include "quellmark_content/error.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xra {

// One side of a diff for the browser view: its archives, and the number
// the API gives each.
struct NumberedSide {
  DiffSide side;
  std::vector<std::size_t> numbers; // per source of `side`
};

// The changes between two sides, kept a few words each (no names, no
// entries), so that the pages, counts and filters of a diff of a million
// keys read them again without comparing anything twice.
class DiffChanges final : public DiffReceiver {
public:
  // Compares the sides; `key` names the pair for the cache.
  static std::expected<std::unique_ptr<DiffChanges>, quellmark_content::Error>
  run(std::string key, NumberedSide old_side, NumberedSide new_side);

  const std::string& key() const noexcept { return key_; }

  // The counts, then one page of the changes of `kind` (all when none) in
  // the namespace `label` (all when empty), as members of an open object.
  // Each row's entries are looked up again in their archives.
  std::expected<void, quellmark_content::Error>
  page_json(tool_common::JsonWriter& json, std::optional<ChangeKind> kind, std::string_view label,
            std::uint64_t offset, std::uint64_t limit) const;

  void only_in(const DiffCopy& copy, bool added) override;
  void changed(const DiffCopy& old_copy, const DiffCopy& new_copy, std::uint8_t fields) override;

private:
  DiffChanges(std::string key, NumberedSide old_side, NumberedSide new_side);

  struct Change {
    std::uint32_t file_id;
    std::uint32_t label; // into labels_
    std::uint32_t old_source;
    std::uint32_t new_source;
    ChangeKind kind;
    std::uint8_t fields; // DiffField bits
  };
  using Counts = std::array<std::uint64_t, 3>; // by ChangeKind

  void add(std::string_view label, Change change);
  // The copy of the key `source` of `side` holds, looked up again into
  // `entry`.
  std::expected<CopyRecord, quellmark_content::Error>
  copy(const NumberedSide& side, std::uint32_t source, std::string_view label,
       std::uint32_t file_id, quellmark_dat::XraEntry& entry) const;

  std::string key_;
  NumberedSide old_;
  NumberedSide new_;
  // In blocks: growing never copies, so a million changes never take
  // twice their room.
  std::deque<Change> changes_;
  // Changes come in key order, so each namespace's form one run.
  std::vector<std::string> labels_;
  std::vector<Counts> label_counts_;
  Counts counts_{};
};

} // namespace xra
