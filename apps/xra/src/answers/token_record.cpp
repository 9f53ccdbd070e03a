/*
 * Writes one resolved token as a JSON object through the caller's writer, keeping both emote keys
 * present even when their values are null.
 */
#include "answers/token_record.hpp"

namespace xra {

void write_token_json(tool_common::JsonWriter& json,
                      const quellmark_content::ResolvedRaduEmote& resolved) {
  json.begin_object(tool_common::JsonWriter::Layout::Inline);
  json.field("token", resolved.token).field("pose", resolved.pose);
  json.key("my_emote").string_or_null(resolved.my_emote);
  json.key("other_emote").string_or_null(resolved.other_emote);
  json.end_object();
}

} // namespace xra
