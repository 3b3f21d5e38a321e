// Column definitions shared by every table store: a name and a dBase-style kind letter
// (C string, N number, F float, L logical, D date, M memo), a width and decimals. File tables
// also have the binary kinds of other programs: I integer, Y currency, B double, T date-time,
// V and Q variable-length text and bytes, + autoincrement; each of I, Y, B, T and + has the
// fixed width its bytes take.
//
// Thread safety: the functions keep nothing and run on any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "firma/common/value.h"

namespace fl::host {

struct ColumnDef {
  std::string name;
  char kind = 'C';
  int width = 10;
  int decimals = 0;

  friend bool operator==(const ColumnDef&, const ColumnDef&) = default;
};

// What a blank record holds in the column: blanks of the column's width, 0 (a decimal 0.0
// where the column has decimals, and for Y, B and O), false, the empty date, the empty string
// (V, Q).
Value BlankValue(const ColumnDef& column);

// Whether a value of this kind may be stored in the column (nil stores the blank value).
bool KindFits(const ColumnDef& column, const Value& value);

// A value on its way into a column of any store: as the column holds it, or why it cannot.
struct ColumnFit {
  // nil becomes the blank value; a C string loses its trailing blanks (the column pads with
  // them, so they do not count against its width); a number is rounded as RoundedNumberText
  // rounds it to the column's decimals: a whole number for an N column without them, else a
  // decimal.
  Value value;
  // Empty when it fits; else "expected number, got string", "a string of 41 characters does not
  // fit C(40)", "12345 does not fit N(4)", "999.5 rounded to 1000 does not fit N(3)".
  std::string misfit;
};
ColumnFit FitToColumn(const ColumnDef& column, const Value& value);

// The one rounding rule of every store: the number as a numeric column with `decimals` places
// holds it, as text ("3", "-1.24", "0.00"): rounded half away from zero, as the xBase programs
// store numbers. It rounds the decimal the number was written as, which is the shortest text
// that reads back as the same double, not the binary value: the double of 2.675 lies a little
// below 2.675, yet 2.675 becomes 2.68 as whoever wrote it expects, and 1.005 becomes 1.01. A
// rounded zero has no sign. Empty when the number is not finite.
std::string RoundedNumberText(const Value& number, int decimals);
// Whether the column holds whole numbers only: N without decimals, I and +.
inline bool HoldsWholeNumbers(const ColumnDef& column) {
  return (column.kind == 'N' && column.decimals == 0) || column.kind == 'I' || column.kind == '+';
}

// 's' string, 'n' number, 'l' logical, 'd' date: the kinds that hold the same values. I, Y, B,
// + and O are numbers, T and @ dates (a date-time is its date), V and Q strings.
char KindClass(char kind);
// "number", "logical", "date", "string": the kind as messages name it.
std::string_view KindWord(char kind);
// "C(40)", "N(6,2)", "L", "D", "I", "Y" for messages: the kinds of fixed width without it.
std::string KindText(const ColumnDef& column);

// Raises an error of kind corrupt, changing nothing, when a stored column (declared as
// `declared` in `database`) holds another kind of value than the definition wants.
void CheckStoredKind(const ColumnDef& stored, std::string_view declared, const ColumnDef& wanted,
                     std::string_view operation, std::string_view table, std::string_view database);

// The DBSTRUCT entry of the column: {name, kind letter, width, decimals}.
Value StructEntry(const ColumnDef& column);

}  // namespace fl::host
