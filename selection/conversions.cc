#include "common/expect.h"
#include "selection/selection.h"

namespace fl::selection {

namespace {
Where At(std::string_view column, std::string_view table = kFirma) { return {"", table, column}; }
}  // namespace

double Number(const Value& v, std::string_view column, std::string_view table) {
  return ExpectNumber(v, At(column, table));
}

Value PlusN(const Value& v, int64_t n, std::string_view column, std::string_view table) {
  ExpectNumber(v, At(column, table));
  if (v.IsWhole()) return Int(v.AsWhole() + n);
  return Dec(v.AsDecimal() + double(n));
}

Value Sum(const Value& first, int64_t n, const Value& second, std::string_view first_column,
          std::string_view second_column) {
  Value partial = PlusN(first, n, first_column);
  ExpectNumber(second, At(second_column));
  if (partial.IsWhole() && second.IsWhole()) return Int(partial.AsWhole() + second.AsWhole());
  return Dec(partial.AsNumber() + second.AsNumber());
}

Value Negation(const Value& v, std::string_view column) {
  return Bool(!ExpectLogical(v, At(column)));
}

Value Trimmed(const Value& v, std::string_view column, std::string_view table) {
  return Str(std::string(TrimBlanks(ExpectString(v, At(column, table)))));
}

}  // namespace fl::selection
