/*
 * Builds the answer in two steps: the repository settles the served copy and the holders, then
 * each holder's index is looked up again for its entry, where a failure is stored with that copy
 * instead of ending the call.
 */
#include "stack/serving.hpp"

#include <algorithm>

namespace xra {

// Looks at copies alone: archives listed in unread do not make this true.
bool ServingAnswer::any_unreadable() const {
  return std::any_of(copies.begin(), copies.end(),
                     [](const ServingCopy& copy) { return !copy.entry.has_value(); });
}

std::expected<ServingAnswer, quellmark_content::Error>
assemble_serving(const quellmark_content::ContentRepository& stack, std::string_view label,
                 std::uint32_t id) {
  auto serving = stack.serving({label, id}, quellmark_dat::HolderScope::All);
  if (!serving) return std::unexpected(std::move(serving.error()));
  ServingAnswer answer{serving->served, serving->reason, {}, std::move(serving->unread)};
  answer.copies.reserve(serving->holders.size());
  for (const auto& held : serving->holders) {
    answer.copies.push_back(
        {held.source, stack.sources()[held.source].reader()->find_entry_in_namespace(label, id)});
  }
  return answer;
}

} // namespace xra
