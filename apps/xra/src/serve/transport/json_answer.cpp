/*
 * Builds HttpAnswers with JSON bodies; an Error is first formatted as text, then takes the same
 * path as a plain message.
 */
#include "serve/transport/json_answer.hpp"

#include "quellmark_content/error_report.hpp"

namespace xra {

HttpAnswer failure(unsigned status, std::string_view message) {
  tool_common::JsonWriter json;
  json.begin_object().field("error", message).end_object();
  return {status, "application/json", json.take(), {}, {}};
}

HttpAnswer failure(unsigned status, const quellmark_content::Error& error) {
  std::string report = quellmark_content::format_error_report(error);
  // The empty check comes first because back() on an empty string is undefined.
  while (!report.empty() && report.back() == '\n')
    report.pop_back();
  return failure(status, report);
}

HttpAnswer ok(tool_common::JsonWriter& json) {
  return {200, "application/json", json.take(), {}, {}};
}

} // namespace xra
