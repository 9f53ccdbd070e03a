/*
 * Estimates the compile cost of a pattern in one left-to-right pass over its text, without
 * building a syntax tree. Reader keeps a stack of Group frames, the bottom one standing for the
 * whole pattern; step() dispatches on the next character, and a piece it reads is added to the
 * alternative open in the top frame. A quantifier then replaces the cost of the piece before it,
 * and a closing parenthesis folds its frame into one piece of the frame below. Cost sums and
 * products saturate, so huge repeats cannot wrap round to a small cost.
 */
#include "stack/pattern_cost.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace xra {

namespace {

constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kAlternative = 8;

std::uint64_t capped_sum(std::uint64_t a, std::uint64_t b) {
  return a > kLargest - b ? kLargest : a + b;
}

std::uint64_t capped_product(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > kLargest / b ? kLargest : a * b;
}

// What a piece of the pattern costs, and how many of its literal bytes are
// not counted yet: they count once the piece is repeated.
struct Cost {
  std::uint64_t counted = 0;
  std::uint64_t literal = 0;

  void operator+=(const Cost& other) {
    counted = capped_sum(counted, other.counted);
    literal = capped_sum(literal, other.literal);
  }
};

struct Group {
  Cost ended;                      // the alternatives before this one
  std::uint64_t counted_ended = 0; // how many of them count something
  std::uint64_t alternatives = 0;  // after the first
  Cost branch;                     // this alternative so far
  Cost last;                       // the piece a quantifier after it repeats
  bool repeatable = false;

  // Also run by total() for the final alternative, which no `|` closes. Clearing repeatable keeps
  // a quantifier from reaching back to a piece of the alternative just ended.
  void end_branch() {
    if (branch.counted != 0) ++counted_ended;
    ended += branch;
    branch = {};
    repeatable = false;
  }
  // Alternatives that count are built side by side, each against the
  // others: what they count is multiplied by how many they are.
  Cost total() {
    end_branch();
    // For `\d|\w|x` two alternatives count 1 each and the third holds only a literal:
    // ended.counted is 2, times 2 is 4, plus 2 * 8 for the added alternatives makes 20, with 1
    // literal byte still uncounted.
    const std::uint64_t crossed =
        capped_product(ended.counted, std::max<std::uint64_t>(counted_ended, 1));
    return {capped_sum(crossed, capped_product(alternatives, kAlternative)), ended.literal};
  }
};

bool is_decimal_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

class Reader {
public:
  explicit Reader(std::string_view text) : text_(text) {}

  PatternShape read() {
    groups_.emplace_back();
    while (at_ < text_.size()) {
      step();
    }
    // Groups left open at the end of the text are closed as if their `)` were there, so their cost
    // still reaches the bottom frame.
    while (groups_.size() > 1)
      close_group();
    // Literal bytes still uncounted here were never repeated and are left out: `abc` costs 0.
    shape_.cost = groups_.back().total().counted;
    return shape_;
  }

private:
  // Past the end this gives a NUL, which equals none of the characters the callers test for, so
  // they need no bound check of their own.
  char peek(std::size_t ahead = 0) const {
    return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
  }
  bool ahead_is(std::string_view s) const { return text_.substr(at_).starts_with(s); }

  void piece(Cost cost) {
    Group& g = groups_.back();
    g.branch += cost;
    g.last = cost;
    g.repeatable = true;
  }
  void literal() { piece({0, 1}); }
  void item() { piece({1, 0}); }
  // An assertion has nothing to write out, so a quantifier after it must not multiply the piece
  // before it.
  void zero_width() { groups_.back().repeatable = false; }

  // Past the closing `close` of a bracketed argument such as `{...}`.
  void skip_past(char close) {
    const std::size_t end = text_.find(close, at_);
    at_ = end == std::string_view::npos ? text_.size() : end + 1;
  }

  void step() {
    const char c = text_[at_];
    switch (c) {
    case '\\':
      return escape();
    case '[':
      return char_class();
    case '(':
      return open_group();
    case ')':
      ++at_;
      // An unmatched `)` is skipped: the bottom frame has to stay, since groups_.back() is used
      // throughout.
      if (groups_.size() > 1) close_group();
      return;
    case '|':
      ++at_;
      groups_.back().end_branch();
      groups_.back().alternatives = capped_sum(groups_.back().alternatives, 1);
      return;
    case '.':
      ++at_;
      return item();
    case '^':
    case '$':
      ++at_;
      return zero_width();
    case '*':
    case '+':
    case '?':
      ++at_;
      return repeat(1);
    case '{':
      if (auto factor = bounds()) return repeat(*factor);
      ++at_;
      return literal();
    default:
      ++at_;
      return literal();
    }
  }

  // A quantifier: what it repeats is written out `factor` times.
  void repeat(std::uint64_t factor) {
    // Lazy and possessive forms cost the same.
    if (peek() == '?' || peek() == '+') ++at_;
    Group& g = groups_.back();
    if (!g.repeatable) return;
    // The piece's old cost is taken out of the branch and the multiplied one put in, with its
    // literal bytes now counted. In `\d(ab){2,5}` the group is {0, 2}, so it becomes (0 + 2) * 5 =
    // 10 and the branch goes from 1 to 11. The factor is at least 1, so a quantifier never lowers
    // the cost.
    const Cost before = g.last;
    const Cost after{capped_product(capped_sum(before.counted, before.literal), factor), 0};
    g.branch.counted = capped_sum(g.branch.counted - before.counted, after.counted);
    g.branch.literal -= before.literal;
    // A second quantifier repeats the result of the first: `a{2}{3}` counts 2, then 6.
    g.last = after;
  }

  // `{n}`, `{n,}` or `{n,m}` at `at_`: the factor, and `at_` past it.
  // Anything else is a literal brace.
  std::optional<std::uint64_t> bounds() {
    std::size_t i = at_ + 1;
    const auto number = [&](std::uint64_t& value) {
      const std::size_t first = i;
      value = 0;
      while (i < text_.size() && is_decimal_digit(text_[i])) {
        value = capped_sum(capped_product(value, 10), static_cast<std::uint64_t>(text_[i] - '0'));
        ++i;
      }
      return i > first;
    };
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    // at_ is untouched until the whole form has matched, so on failure, as with `{,5}` or `{2`,
    // step() can still read the brace as a literal.
    if (!number(low)) return std::nullopt;
    std::uint64_t factor = low;
    if (i < text_.size() && text_[i] == ',') {
      ++i;
      factor = number(high) ? high : capped_sum(low, 1);
    }
    if (i >= text_.size() || text_[i] != '}') return std::nullopt;
    at_ = i + 1;
    // `{3}` gives 3, `{2,5}` gives 5 and `{2,}` gives 3; `{0}` is raised to 1.
    return std::max<std::uint64_t>(factor, 1);
  }

  void escape() {
    const std::size_t start = at_;
    ++at_;
    if (at_ >= text_.size()) return literal();
    const char c = text_[at_++];
    switch (c) {
    case 'Q': {
      // Literal up to `\E` or the end.
      const std::size_t end = text_.find("\\E", at_);
      const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
      for (; at_ < stop; ++at_)
        literal();
      if (end != std::string_view::npos) at_ += 2;
      return;
    }
    // repeatable stays as it was, so in `\Qab\E+` the quantifier repeats the b.
    case 'E':
      return;
    case 'b':
    case 'B':
    case 'A':
    case 'z':
    case 'Z':
    case 'G':
    case 'K':
      return zero_width();
    case 'd':
    case 'D':
    case 'w':
    case 'W':
    case 's':
    case 'S':
    case 'h':
    case 'H':
    case 'v':
    case 'V':
    case 'N':
    case 'R':
    case 'X':
    case 'C':
      return item();
    case 'p':
    case 'P':
      if (peek() == '{') {
        skip_past('}');
      } else if (at_ < text_.size()) {
        ++at_;
      }
      return item();
    case 'x':
    case 'o':
      if (peek() == '{') skip_past('}');
      return literal();
    case 'c':
      if (at_ < text_.size()) ++at_;
      return literal();
    case 'g':
    case 'k':
      if (!shape_.back_reference) shape_.back_reference = start;
      if (peek() == '{') {
        skip_past('}');
      } else if (peek() == '<') {
        skip_past('>');
      } else if (peek() == '\'') {
        ++at_;
        skip_past('\'');
      } else {
        if (peek() == '-' || peek() == '+') ++at_;
        while (is_decimal_digit(peek()))
          ++at_;
      }
      return item();
    default:
      if (c >= '1' && c <= '9') {
        if (!shape_.back_reference) shape_.back_reference = start;
        while (is_decimal_digit(peek()))
          ++at_;
        return item();
      }
      return literal();
    }
  }

  void char_class() {
    ++at_;
    if (peek() == '^') ++at_;
    if (peek() == ']') ++at_; // a leading `]` is a member
    while (at_ < text_.size() && text_[at_] != ']') {
      if (text_[at_] == '\\') {
        at_ += 2;
      } else if (ahead_is("[:") || ahead_is("[=") || ahead_is("[.")) {
        const char kind = text_[at_ + 1];
        // The braces make a two-character string such as `:]`; searching for that, not for a bare
        // `]`, keeps `[[:alpha:]]` from ending at the inner bracket.
        const std::size_t end = text_.find(std::string{kind, ']'}, at_ + 2);
        at_ = end == std::string_view::npos ? at_ + 1 : end + 2;
      } else {
        ++at_;
      }
    }
    if (at_ < text_.size()) ++at_;
    item();
  }

  void open_group() {
    const std::size_t start = at_;
    ++at_;
    if (peek() == '*') { // a verb such as (*UTF8)
      skip_past(')');
      return;
    }
    if (peek() == '?') {
      if (peek(1) == '#') {
        skip_past(')');
        return;
      }
      // Option settings for the rest of the group: (?i), (?-s), (?im-x).
      std::size_t i = at_ + 1;
      while (i < text_.size() && (is_ascii_letter(text_[i]) || text_[i] == '-'))
        ++i;
      // `(?i)` is consumed together with its own `)`, so no frame may be pushed for it: nothing
      // would be left to close it.
      if (i < text_.size() && text_[i] == ')' && i > at_ + 1) {
        at_ = i + 1;
        return;
      }
      if (ahead_is("?P=")) { // a back-reference by name
        if (!shape_.back_reference) shape_.back_reference = start;
        skip_past(')');
        return item();
      }
      if (ahead_is("?=") || ahead_is("?!") || ahead_is("?<=") || ahead_is("?<!")) {
        if (!shape_.look_around) shape_.look_around = start;
      }
      // Past the group's kind: (?:, (?<name>, (?P<name>, (?'name', (?i-s:.
      if (ahead_is("?<=") || ahead_is("?<!")) {
        at_ += 3;
      } else if (ahead_is("?<") || ahead_is("?P<")) {
        skip_past('>');
      } else if (ahead_is("?'")) {
        at_ += 2;
        skip_past('\'');
      } else if (i < text_.size() && text_[i] == ':') {
        at_ = i + 1;
      } else {
        at_ += 2; // (?= (?! (?> (?| and the like
      }
    }
    groups_.emplace_back();
  }

  void close_group() {
    const Cost inner = groups_.back().total();
    groups_.pop_back();
    piece(inner);
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::vector<Group> groups_;
  PatternShape shape_;
};

} // namespace

PatternShape measure_pattern(std::string_view pattern) {
  return Reader(pattern).read();
}

} // namespace xra
