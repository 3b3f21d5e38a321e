/*
 * Parses the few query texts the stores accept and compares values for their conditions.
 * ParseStatement and ParseTemplate each run a Scanner from left to right, and every step must
 * match in turn. The scanner never backs up over what it has accepted, so alternatives are told
 * apart by their first token. A result is returned only once AtEnd confirms that nothing but
 * blanks remains.
 */
#include "firma/host/query.h"

#include <cctype>
#include <charconv>

#include "firma/common/names.h"

namespace fl::host {

namespace {

// A tiny cursor over the text; keywords compare without regard to case.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  void SkipBlanks() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  // A failed match consumes only blanks, so the caller may try another word at the same place.
  bool Keyword(std::string_view word) {
    SkipBlanks();
    if (!EqualsIgnoreCase(s_.substr(pos_, word.size()), word)) return false;
    size_t end = pos_ + word.size();
    // The word must end here: FROM does not match the start of FROMAGE.
    if (end < s_.size() && IsNameChar(s_[end])) return false;
    pos_ = end;
    return true;
  }
  // Unlike Keyword, checks no word boundary: "1" also matches the start of 10.
  bool Symbol(std::string_view sym) {
    SkipBlanks();
    if (s_.substr(pos_, sym.size()) != sym) return false;
    pos_ += sym.size();
    return true;
  }
  std::optional<std::string> Name() {
    SkipBlanks();
    size_t begin = pos_;
    while (pos_ < s_.size() && IsNameChar(s_[pos_])) ++pos_;
    // The cursor has already passed a word refused for its leading digit; both parsers give up
    // then.
    if (begin == pos_ || std::isdigit(static_cast<unsigned char>(s_[begin]))) return std::nullopt;
    return std::string(s_.substr(begin, pos_ - begin));
  }
  std::optional<Value> Literal() {
    SkipBlanks();
    if (pos_ < s_.size() && s_[pos_] == '\'') {
      std::string out;
      for (++pos_; pos_ < s_.size(); ++pos_) {
        if (s_[pos_] == '\'') {
          // A doubled quote stands for one quote: 'O''K' reads as O'K.
          if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '\'') {
            out += '\'';
            ++pos_;
            continue;
          }
          ++pos_;
          return Str(std::move(out));
        }
        out += s_[pos_];
      }
      // The text ended before the closing quote.
      return std::nullopt;
    }
    size_t begin = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    int64_t n = 0;
    auto [end, ec] = std::from_chars(s_.data() + begin, s_.data() + pos_, n);
    // Refuses a missing number, a lone minus and a value beyond int64_t. For 12.5 this reads 12
    // and leaves .5, which ParseStatement then refuses through AtEnd.
    if (ec != std::errc() || end != s_.data() + pos_ || begin == pos_) return std::nullopt;
    return Int(n);
  }
  bool AtEnd() {
    SkipBlanks();
    return pos_ == s_.size();
  }

 private:
  static bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<ParsedQuery> ParseStatement(std::string_view text) {
  if (text.empty() || text[0] != '#') return std::nullopt;
  Scanner s(text.substr(1));
  if (!s.Keyword("SELECT") || !s.Symbol("*") || !s.Keyword("FROM")) return std::nullopt;
  ParsedQuery q;
  auto table = s.Name();
  if (!table) return std::nullopt;
  q.table = *table;
  if (s.AtEnd()) return q;
  if (!s.Keyword("WHERE")) return std::nullopt;
  // Tried before Name, which takes no leading digit. WHERE 1=10 fails too: the second "1" matches
  // and the 0 left over fails AtEnd.
  if (s.Symbol("1")) {
    if (!s.Symbol("=") || !s.Symbol("1") || !s.AtEnd()) return std::nullopt;
    return q;
  }
  auto column = s.Name();
  if (!column || !s.Symbol("=")) return std::nullopt;
  auto literal = s.Literal();
  if (!literal || !s.AtEnd()) return std::nullopt;
  q.column = *column;
  q.literal = std::move(*literal);
  return q;
}

std::optional<ParsedQuery> ParseTemplate(std::string_view text) {
  Scanner s(text);
  if (!s.Keyword("FROM")) return std::nullopt;
  ParsedQuery q;
  auto table = s.Name();
  if (!table || !s.Keyword("WHERE")) return std::nullopt;
  auto column = s.Name();
  if (!column || !s.Symbol("=") || !s.Symbol("{1}") || !s.AtEnd()) return std::nullopt;
  q.table = *table;
  q.column = *column;
  return q;
}

// The result views the caller's text, and is empty when the name ends in a separator.
std::string_view TableOfPath(std::string_view name) {
  size_t slash = name.find_last_of("\\/");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool QueryValueMatches(const Value& stored, const Value& wanted) {
  if (stored.IsString() && wanted.IsString()) {
    return TrimTrailingBlanks(stored.AsString()) == TrimTrailingBlanks(wanted.AsString());
  }
  return Equal(stored, wanted);
}

}  // namespace fl::host
