#pragma once

#include "quellmark_content/error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

struct hs_database;
struct hs_scratch;

namespace xra {

struct PatternOptions {
  std::string pattern;
  bool fixed = false;       // -F: the pattern's bytes, no metacharacters
  bool ignore_case = false; // -i, ASCII letters
  bool word = false;        // -w: the match is a whole word
  // Refused above this cost (see pattern_cost.hpp), before compiling.
  std::uint64_t max_cost = 1000;
};

// Longest expression the engine takes: the pattern, with -F's escapes and
// -w's boundaries.
inline constexpr std::size_t kMaxExpressionBytes = 16000;
// Largest compiled form accepted: bounds the memory a pattern can claim.
inline constexpr std::size_t kMaxCompiledBytes = std::size_t{16} << 20;

// A compiled search pattern. The engine runs in time linear in the bytes
// scanned whatever the pattern, and reports where matches end; lines and
// offsets are worked out from there.
class GrepPattern {
public:
  // An invalid pattern names the byte position the engine stopped at; a
  // pattern over a limit names the limit. Compiling can take seconds for a
  // pattern within the cost limit, and cannot be interrupted.
  static std::expected<GrepPattern, quellmark_content::Error>
  compile(const PatternOptions& options);

  // Scratch space for one thread's scans.
  class Scratch {
  public:
    explicit Scratch(const GrepPattern& pattern);
    hs_scratch* get() const noexcept { return scratch_.get(); }
    bool ok() const noexcept { return scratch_ != nullptr; }

  private:
    struct Free {
      void operator()(hs_scratch* scratch) const noexcept;
    };
    std::unique_ptr<hs_scratch, Free> scratch_;
  };

  // Calls `on_end(end)` with the end offset of each match in `text`, in
  // ascending order, until it returns false. False when it stopped early
  // that way; an error when the engine fails.
  template <typename OnEnd>
  std::expected<bool, quellmark_content::Error> scan(std::string_view text, Scratch& scratch,
                                                     OnEnd&& on_end) const {
    return scan_raw(
        text, scratch,
        +[](void* context, std::uint64_t end) {
          return (*static_cast<std::remove_reference_t<OnEnd>*>(context))(end);
        },
        static_cast<void*>(&on_end));
  }

  const hs_database* database() const noexcept { return database_.get(); }

private:
  struct Free {
    void operator()(hs_database* database) const noexcept;
  };
  explicit GrepPattern(hs_database* database) : database_(database) {}

  std::expected<bool, quellmark_content::Error> scan_raw(std::string_view text, Scratch& scratch,
                                                         bool (*call)(void*, std::uint64_t),
                                                         void* context) const;

  std::unique_ptr<hs_database, Free> database_;
};

} // namespace xra
