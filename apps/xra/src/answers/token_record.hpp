#pragma once

#include "quellmark_content/radu_emote.hpp"
#include "tool_common/json_writer.hpp"

namespace xra {

// A token's resolution, the catalog's row for it: "token", "pose",
// "my_emote" and "other_emote" (null when the pose has no entry), on one
// line.
void write_token_json(tool_common::JsonWriter& json,
                      const quellmark_content::ResolvedRaduEmote& resolved);

} // namespace xra
