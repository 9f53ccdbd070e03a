#pragma once

#include "quellmark_dat/error.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quellmark_content {

// A message with an ordered chain of causes, nearest cause first. It keeps
// the kind of the failure it was built from (a DatError, an errno, a lack
// of memory), so a caller can ask what happened without comparing text.
class Error {
public:
  // A message over its causes, nearest first.
  explicit Error(std::string message, std::vector<std::string> causes = {})
      : message_(std::move(message)), causes_(std::move(causes)) {}

  // The ways to build an error from a lower-level failure; each keeps its
  // kind, so os_error() and friends answer after any context().
  //
  // A DatError as the root of a chain: its text, then its own sources.
  static Error from_dat(const quellmark_dat::DatError& error);
  // An I/O error: "{system message} (os error {n})" or "failed to fill
  // whole buffer".
  static Error from_io(const quellmark_dat::IoError& error);
  // A failed system call: from_io of its errno.
  static Error from_errno(int code);
  // A record that did not decode: its whole text, frames and all, as one
  // message.
  static Error from_bin_read(const quellmark_dat::BinReadError& error);
  // The process ran out of memory: "out of memory".
  static Error out_of_memory();

  // Puts `sentence` over this error, which becomes its first cause. The
  // kind stays.
  Error context(std::string sentence) &&;
  // `lead` followed by this error's message, as one message: for a
  // sentence that quotes a lower error instead of chaining it. The causes
  // go, the kind stays.
  Error quoted(std::string lead) &&;

  // The outermost sentence.
  const std::string& message() const noexcept { return message_; }
  // The texts under it, nearest first.
  const std::vector<std::string>& causes() const noexcept { return causes_; }

  // The lower-level error the chain was built from, if any (an I/O error
  // or a record that did not decode is held as its DatError variant).
  const quellmark_dat::DatError* dat_error() const noexcept { return dat_.get(); }
  // errno of the operating-system failure at the root, if there is one.
  std::optional<int> os_error() const noexcept { return dat_ ? dat_->os_error() : std::nullopt; }
  // A write whose reader went away (a closed pipe).
  bool is_reader_gone() const noexcept;
  // The process, not the input, ran out of memory.
  bool is_out_of_memory() const noexcept;

private:
  std::string message_;
  std::vector<std::string> causes_;
  std::shared_ptr<const quellmark_dat::DatError> dat_;
  bool out_of_memory_ = false;
};

} // namespace quellmark_content
