#pragma once

#include "quellmark_content/repository.hpp"
#include "tool_common/json_writer.hpp"

namespace xra {

// "source" (the stack's source label, or null) of a mounted stack, as a
// member of an open object.
void write_stack_source(tool_common::JsonWriter& json,
                        const quellmark_content::ContentRepository& repository);

// "skipped": each archive of the stack's directory that was not mounted,
// as "path" and "reason", as a member of an open object.
void write_skipped_json(tool_common::JsonWriter& json,
                        const quellmark_content::ContentRepository& repository);

} // namespace xra
