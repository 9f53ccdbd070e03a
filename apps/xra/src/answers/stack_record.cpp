/*
 * Writes the "source" and "skipped" members describing a content repository into a JSON object
 * that the caller holds open.
 */
#include "answers/stack_record.hpp"

#include "quellmark_dat/display_path.hpp"

#include <string>

namespace xra {

void write_stack_source(tool_common::JsonWriter& json,
                        const quellmark_content::ContentRepository& repository) {
  // A missing label is written as null, which keeps the member present.
  json.key("source").string_or_null(repository.source_label());
}

void write_skipped_json(tool_common::JsonWriter& json,
                        const quellmark_content::ContentRepository& repository) {
  json.key("skipped").begin_array();
  // When nothing was skipped the array is still written, empty.
  for (const auto& skipped : repository.skipped()) {
    json.begin_object(tool_common::JsonWriter::Layout::Inline)
        .field("path", quellmark_dat::display_path(skipped.path))
        .field("reason", skipped.reason())
        .end_object();
  }
  json.end_array();
}

} // namespace xra
