/*
 * Turns stored values into numbers, sums, negated flags and trimmed text. Each conversion checks
 * the kind against a place built by At, so an error names the table and column. Sums of whole
 * numbers stay whole and go through WholeSum; a decimal operand makes the result decimal.
 */
#include <string>

#include "firma/common/error.h"
#include "firma/common/expect.h"
#include "firma/selection/selection.h"

namespace fl::selection {

namespace {
Where At(std::string_view column, std::string_view table = kFirma) { return {"", table, column}; }

// A stored whole number near the limit would wrap around into a plausible wrong value: it is
// an error of the column it came from.
int64_t WholeSum(int64_t a, int64_t b, Where where) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    RaiseRuntime(
        std::string(where.operation), std::string(where.table), std::string(where.column),
        std::to_string(a) + " + " + std::to_string(b) + " is beyond the range of whole numbers");
  }
  return sum;
}

}  // namespace

double Number(const Value& v, std::string_view column, std::string_view table) {
  return ExpectNumber(v, At(column, table));
}

Value PlusN(const Value& v, int64_t n, std::string_view column, std::string_view table) {
  ExpectNumber(v, At(column, table));
  if (v.IsWhole()) return Int(WholeSum(v.AsWhole(), n, At(column, table)));
  return Dec(v.AsDecimal() + double(n));
}

// Adds in two steps so that an overflow names the column that caused it. Whole 1 with n 3 gives 4,
// and a second value of 2 gives whole 6; with 2.0 the result is decimal 6.0.
Value Sum(const Value& first, int64_t n, const Value& second, std::string_view first_column,
          std::string_view second_column) {
  Value partial = PlusN(first, n, first_column);
  ExpectNumber(second, At(second_column));
  if (partial.IsWhole() && second.IsWhole()) {
    return Int(WholeSum(partial.AsWhole(), second.AsWhole(), At(second_column)));
  }
  return Dec(partial.AsNumber() + second.AsNumber());
}

Value Negation(const Value& v, std::string_view column) {
  return Bool(!ExpectLogical(v, At(column)));
}

Value Trimmed(const Value& v, std::string_view column, std::string_view table) {
  return Str(std::string(TrimBlanks(ExpectString(v, At(column, table)))));
}

}  // namespace fl::selection
