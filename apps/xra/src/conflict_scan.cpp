#include "conflict_scan.hpp"

namespace xra {

ConflictScan::ConflictScan(std::vector<ViewSource> sources)
    : count_(sources.size()), view_(std::move(sources)) {}

std::expected<bool, quellmark_content::Error> ConflictScan::next(Conflict& out) {
  for (;;) {
    auto served = view_.next();
    if (!served) return std::unexpected(std::move(served.error()));
    if (!*served) return false;
    const auto& holders = view_.holders();
    if (holders.size() < 2) continue;
    out.namespace_ = (*served)->namespace_;
    out.file_id = (*served)->entry.file_id;
    out.copies.assign(holders.begin(), holders.end());
    out.reason = (*served)->reason;
    out.served = 0;
    for (std::size_t i = 0; i < holders.size(); ++i) {
      if (holders[i].source == (*served)->source) out.served = i;
    }
    return true;
  }
}

} // namespace xra
