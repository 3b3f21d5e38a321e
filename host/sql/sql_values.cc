/*
 * Turns column types and numbers into checked values, with SplitType handing the pieces between
 * parentheses to ParseInt, and unreadable input giving an empty optional.
 */
#include "firma/host/sql/sql_values.h"

#include <charconv>
#include <cmath>

#include "firma/common/value.h"

namespace fl::host::sql {

namespace {

std::optional<int> ParseInt(std::string_view s) {
  s = TrimBlanks(s);
  int n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The whole piece must be a number that fits an int, so "6x" gives nothing rather than 6.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return n;
}

}  // namespace

TypeWords SplitType(std::string_view type) {
  TypeWords out;
  size_t open = type.find('(');
  // The name is a view into the caller's text, which must outlive the result.
  out.name = TrimBlanks(type.substr(0, open));
  if (open == std::string_view::npos) return out;
  size_t close = type.find(')', open);
  std::string_view inside = type.substr(
      open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
  size_t comma = inside.find(',');
  out.first = ParseInt(inside.substr(0, comma));
  // A third number spoils the second: "(6,2,1)" leaves "2,1", which does not parse.
  if (comma != std::string_view::npos) out.second = ParseInt(inside.substr(comma + 1));
  return out;
}

std::optional<int64_t> RoundedWhole(double d) {
  // Halves go away from zero: 2.5 gives 3, -2.5 gives -3. NaN fails the range test below.
  const double r = std::round(d);
  // 2^63 is the first double past the range; every double inside it converts exactly.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return std::nullopt;
  return static_cast<int64_t>(r);
}

std::string Shown(std::string_view bytes) {
  constexpr size_t kShown = 24;
  std::string out(bytes.substr(0, kShown));
  if (bytes.size() > kShown) out += "...";
  return "'" + out + "'";
}

}  // namespace fl::host::sql
