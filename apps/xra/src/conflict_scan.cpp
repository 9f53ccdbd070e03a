#include "conflict_scan.hpp"

namespace xra {

std::string_view Conflict::reason() const {
  return regular ? "first regular copy" : "first fallback copy";
}

ConflictScan::ConflictScan(std::vector<ViewSource> sources)
    : view_(std::move(sources)), choice_(view_.size()), holders_(view_.size()) {}

std::expected<bool, quellmark_content::Error> ConflictScan::next(Conflict& out) {
  for (;;) {
    auto more = view_.next_copies(out.key);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return false;
    if (out.key.copies.size() < 2) continue;
    for (const HeldCopy& copy : out.key.copies) {
      holders_[copy.source] = quellmark_dat::ResourceMetadata{copy.entry.file_id, copy.entry.size,
                                                              copy.entry.fallback()};
    }
    const auto served = choice_.choose({out.key.namespace_->as_str(), out.key.file_id}, holders_);
    out.served = 0;
    for (std::size_t i = 0; i < out.key.copies.size(); ++i) {
      const std::size_t source = out.key.copies[i].source;
      if (served == source) out.served = i;
      holders_[source].reset();
    }
    out.regular = !out.key.copies[out.served].entry.fallback();
    return true;
  }
}

} // namespace xra
