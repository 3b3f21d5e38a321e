/*
 * Decides what a value becomes in a column of a given kind, width and decimals, or why it cannot
 * go in. FitToColumn is the centre: it swaps nil for BlankValue, lets KindFits reject a wrong
 * kind, then checks the size by KindClass and words its refusals with KindWord and KindText. The
 * functions keep no state; a misfit is returned as text, while CheckStoredKind raises.
 */
#include "firma/host/columns.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "firma/common/error.h"
#include "firma/host/store_errors.h"

namespace fl::host {

Value BlankValue(const ColumnDef& column) {
  switch (column.kind) {
    case 'N':
    case 'F':
      // F is decimal even with no decimals, so its blank is 0.0; only N without decimals gets the
      // whole number 0.
      return column.decimals > 0 || column.kind == 'F' ? Dec(0.0) : Int(0);
    case 'L':
      return Bool(false);
    case 'D':
      return Value::OfDate(Date());
    case 'C':
      return Str(std::string(static_cast<size_t>(column.width), ' '));
    default:
      return Str("");
  }
}

bool KindFits(const ColumnDef& column, const Value& value) {
  if (value.IsNil()) return true;
  switch (column.kind) {
    case 'N':
    case 'F':
      return value.IsNumber();
    case 'L':
      return value.IsLogical();
    case 'D':
      return value.IsDate();
    default:
      return value.IsString();
  }
}

char KindClass(char kind) {
  switch (kind) {
    case 'N':
    case 'F':
      return 'n';
    case 'L':
      return 'l';
    case 'D':
      return 'd';
    default:
      return 's';
  }
}

std::string_view KindWord(char kind) {
  switch (KindClass(kind)) {
    case 'n':
      return "number";
    case 'l':
      return "logical";
    case 'd':
      return "date";
    default:
      return "string";
  }
}

std::string KindText(const ColumnDef& column) {
  if (column.kind == 'L' || column.kind == 'D' || column.kind == 'M') {
    return std::string(1, column.kind);
  }
  std::string out = std::string(1, column.kind) + "(" + std::to_string(column.width);
  if (column.decimals > 0) out += "," + std::to_string(column.decimals);
  return out + ")";
}

namespace {

// Characters n takes in print, minus sign included: -123 starts at 2 and two divisions make it 4.
// Dividing n with its sign avoids negating the lowest int64_t, which would overflow.
int DigitsOf(int64_t n) {
  int digits = n < 0 ? 2 : 1;
  while (n <= -10 || n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

ColumnFit FitToColumn(const ColumnDef& column, const Value& given) {
  const Value& value = given.IsNil() ? BlankValue(column) : given;
  if (!KindFits(column, value)) {
    return {Value(), "expected " + std::string(KindWord(column.kind)) + ", got " +
                         std::string(KindName(value.kind()))};
  }
  switch (KindClass(column.kind)) {
    case 's': {
      // Memo and other text kinds have no width limit here and keep their trailing blanks.
      if (column.kind != 'C') return {value, ""};
      std::string_view text = TrimTrailingBlanks(value.AsString());
      if (int(text.size()) > column.width) {
        return {Value(), "a string of " + std::to_string(text.size()) +
                             " characters does not fit " + KindText(column)};
      }
      return {Str(std::string(text)), ""};
    }
    case 'n': {
      if (HoldsWholeNumbers(column)) {
        int64_t n = 0;
        if (value.IsWhole()) {
          n = value.AsWhole();
        } else {
          double d = value.AsDecimal();
          // llround needs a result within int64_t, whose top is about 9.22e18; NaN and infinities
          // are stopped here too.
          if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) {
            return {Value(), Repr(value) + " does not fit " + KindText(column)};
          }
          n = std::llround(d);
        }
        // Measured after rounding: 9999.6 becomes 10000, five digits, and is refused by N(4).
        if (DigitsOf(n) > column.width) {
          return {Value(), std::to_string(n) + " does not fit " + KindText(column)};
        }
        return {Int(n), ""};
      }
      // Rounded as the column shows it, so that what is read back is what a file would hold.
      double d = value.AsNumber();
      char buf[64];
      int length =
          std::isfinite(d) ? std::snprintf(buf, sizeof buf, "%.*f", column.decimals, d) : -1;
      // A negative value that rounds to zero loses its sign below, so the sign takes no room:
      // -0.001 in N(4,2) prints as -0.00, five characters, counted as four.
      if (length > 0 && buf[0] == '-' && std::strspn(buf, "-0.") == size_t(length)) --length;
      if (length < 0 || length >= int(sizeof buf) || length > column.width) {
        return {Value(), Repr(value) + " does not fit " + KindText(column)};
      }
      double shown = std::strtod(buf, nullptr);
      // -0.0 equals 0.0, so the comparison also turns a negative zero into a plain one.
      return {Dec(shown == 0.0 ? 0.0 : shown), ""};
    }
    default:
      return {value, ""};
  }
}

void CheckStoredKind(const ColumnDef& stored, std::string_view declared, const ColumnDef& wanted,
                     std::string_view operation, std::string_view table,
                     std::string_view database) {
  // Only the class counts: N against F passes, and so does a difference in width or decimals.
  if (KindClass(stored.kind) == KindClass(wanted.kind)) return;
  RaiseFor(ErrorKind::kCorrupt, operation, table, stored.name,
           "database " + std::string(database) + ": the column is declared " +
               std::string(declared) + ", the definition makes it " + KindText(wanted) +
               "; nothing was changed");
}

Value StructEntry(const ColumnDef& column) {
  return Value::NewArray({Str(column.name), Str(std::string(1, column.kind)), Int(column.width),
                          Int(column.decimals)});
}

}  // namespace fl::host
