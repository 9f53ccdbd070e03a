#pragma once

#include "serve/transport/http.hpp"
#include "tool_common/json_writer.hpp"

#include "quellmark_content/error.hpp"

#include <string_view>

namespace xra {

// {"error": message} with `status`.
HttpAnswer failure(unsigned status, std::string_view message);
// The error report of `error` as the message.
HttpAnswer failure(unsigned status, const quellmark_content::Error& error);
// 200 with the document a writer of its own has collected.
HttpAnswer ok(tool_common::JsonWriter& json);

} // namespace xra
