// Internal to the SQL stores: what their value codecs share as a rule -- reading a column type
// such as "numeric(6,2)", the whole numbers a store can read, and how a stored text is shown
// in a message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fl::host::sql {

// A column type split into its name (as written, without blanks around it) and the numbers in
// its parentheses: "numeric(6,2)" is numeric, 6 and 2; "date" has no numbers.
struct TypeWords {
  std::string_view name;
  std::optional<int> first;
  std::optional<int> second;
};
TypeWords SplitType(std::string_view type);

// The number rounded to a whole one, when that lies in the 64-bit range.
std::optional<int64_t> RoundedWhole(double d);

// A stored text (library bytes) as a message shows it: quoted, cut after 24 bytes.
std::string Shown(std::string_view bytes);

}  // namespace fl::host::sql
