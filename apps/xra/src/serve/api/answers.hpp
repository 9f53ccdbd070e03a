#pragma once

#include "serve/api/mount.hpp"
#include "serve/api/mount_cache.hpp"
#include "serve/api/queries.hpp"
#include "serve/transport/http.hpp"
#include "tool_common/json_writer.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

// The API's producers: each answers its query from a mount. Those of one
// JSON document write it into the writer they are given and return the
// refusal when there is one; the others return the whole answer.
namespace xra {

using Written = std::expected<void, HttpAnswer>;

// What /api/stack adds about the disk since the mount.
struct StackNews {
  std::uint64_t generation = 0;
  std::vector<std::string> added; // displayed paths of new archives of a mounted directory
};

void write_stack(const Mount& mount, const StackNews& news, tool_common::JsonWriter& json);
Written write_archive_page(const Mount& mount, const ArchiveQuery& query,
                           tool_common::JsonWriter& json);
Written write_which(const Mount& mount, const WhichQuery& query, tool_common::JsonWriter& json);
Written write_find(const Mount& mount, const FindQuery& query, tool_common::JsonWriter& json);
Written write_conflicts(const Mount& mount, const ConflictsQuery& query,
                        tool_common::JsonWriter& json);
Written write_catalog(const Mount& mount, const CatalogQuery& query, tool_common::JsonWriter& json);
Written write_token(const Mount& mount, const TokenQuery& query, tool_common::JsonWriter& json);
Written write_diff(const Mount& mount, MountCache& cache, const DiffQuery& query,
                   tool_common::JsonWriter& json);

HttpAnswer entry_answer(const Mount& mount, std::shared_ptr<MountCache> cache,
                        const EntryQuery& query);
HttpAnswer raw_answer(const Mount& mount, const RawQuery& query);
HttpAnswer compare_answer(const Mount& mount, const CompareQuery& query);
HttpAnswer grep_answer(const Mount& mount, const GrepQuery& query);
// The cost bound of the patterns grep_answer compiles (PatternOptions's
// max_cost), set once at start-up.
void set_served_pattern_cost(std::uint64_t cost);

// The serving record of the key in the stack of `stack`, as members of an
// open object: "key", "served_by", "reason", "holders".
void write_serving(tool_common::JsonWriter& json, const Mount& mount, const Slot& stack,
                   std::string_view label, std::uint32_t id);

} // namespace xra
