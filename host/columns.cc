#include "firma/host/columns.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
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
      return column.decimals > 0 || column.kind == 'F' ? Dec(0.0) : Int(0);
    case 'I':
    case '+':
      return Int(0);
    case 'Y':
    case 'B':
    case 'O':
      return Dec(0.0);
    case 'L':
      return Bool(false);
    case 'D':
    case 'T':
    case '@':
      return Value::OfDate(Date());
    case 'C':
      return Str(std::string(static_cast<size_t>(column.width), ' '));
    default:
      return Str("");
  }
}

bool KindFits(const ColumnDef& column, const Value& value) {
  if (value.IsNil()) return true;
  switch (KindClass(column.kind)) {
    case 'n':
      return value.IsNumber();
    case 'l':
      return value.IsLogical();
    case 'd':
      return value.IsDate();
    default:
      return value.IsString();
  }
}

char KindClass(char kind) {
  switch (kind) {
    case 'N':
    case 'F':
    case 'I':
    case 'Y':
    case 'B':
    case '+':
    case 'O':
      return 'n';
    case 'L':
      return 'l';
    case 'D':
    case 'T':
    case '@':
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

namespace {

// The kinds whose width is fixed by the kind, and so not shown.
bool FixedWidth(char kind) {
  switch (kind) {
    case 'L':
    case 'D':
    case 'M':
    case 'I':
    case 'Y':
    case 'B':
    case 'T':
    case '+':
    case 'O':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string KindText(const ColumnDef& column) {
  if (FixedWidth(column.kind)) return std::string(1, column.kind);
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

// A finite double as the decimal it was written as: the digits of the shortest text that reads
// back as the same double, and how many of them stand before the point (1.235 is "1235" and 1,
// 0.05 is "5" and -1, 2e3 is "2" and 4).
struct DecimalDigits {
  bool negative = false;
  std::string digits;
  int point = 0;
};

DecimalDigits ShortestDecimal(double d) {
  char buf[32];
  const char* end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
  DecimalDigits out;
  const char* p = buf;
  if (*p == '-') {
    out.negative = true;
    ++p;
  }
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') out.digits += *p;
  }
  int exponent = 0;
  if (p < end) {
    ++p;  // the 'e'
    if (p < end && *p == '+') ++p;
    std::from_chars(p, end, exponent);
  }
  out.point = exponent + 1;
  return out;
}

// The binary numbers of fixed width: I and + a 32-bit whole number, Y a currency amount of 64
// bits counting ten-thousandths, B and O a double. I and Y are rounded as a numeric column of
// their decimals is, then held to the range their bits hold.
ColumnFit FitBinaryNumber(const ColumnDef& column, const Value& value) {
  auto misfit = [&] {
    return ColumnFit{Value(), Repr(value) + " does not fit " + KindText(column)};
  };
  if (column.kind == 'B' || column.kind == 'O') {
    double d = value.AsNumber();
    if (!std::isfinite(d)) return misfit();
    return {Dec(d == 0.0 ? 0.0 : d), ""};
  }
  const bool whole = column.kind == 'I' || column.kind == '+';
  // Wide enough for every value of the kind, so that only the range check refuses.
  ColumnFit fit = FitToColumn(ColumnDef{column.name, 'N', 24, whole ? 0 : 4}, value);
  if (!fit.misfit.empty()) return misfit();
  if (whole) {
    const int64_t n = fit.value.AsWhole();
    if (n < INT32_MIN || n > INT32_MAX) return misfit();
    return fit;
  }
  // The largest amount whose ten-thousandths a 64-bit integer holds, less what a double
  // cannot tell apart from it.
  if (std::fabs(fit.value.AsNumber()) >= 922337203685477.0) return misfit();
  return {Dec(fit.value.AsNumber()), ""};
}

}  // namespace

std::string RoundedNumberText(const Value& number, int decimals) {
  decimals = std::max(decimals, 0);
  if (number.IsWhole()) {
    std::string text = std::to_string(number.AsWhole());
    if (decimals > 0) text += "." + std::string(size_t(decimals), '0');
    return text;
  }
  const double d = number.AsDecimal();
  if (!std::isfinite(d)) return "";
  DecimalDigits x = ShortestDecimal(d);
  std::string& digits = x.digits;
  // The first digit dropped decides, away from zero at 5: the digits after it only make the
  // number farther from zero.
  const int keep = x.point + decimals;
  if (keep < int(digits.size())) {
    const bool up = keep >= 0 && digits[size_t(keep)] >= '5';
    digits.resize(size_t(std::max(keep, 0)));
    if (up) {
      int i = int(digits.size()) - 1;
      for (; i >= 0 && digits[size_t(i)] == '9'; --i) digits[size_t(i)] = '0';
      if (i >= 0) {
        ++digits[size_t(i)];
      } else {
        digits.insert(digits.begin(), '1');
        ++x.point;
      }
    }
  }
  auto digit = [&](int k) { return k >= 0 && k < int(digits.size()) ? digits[size_t(k)] : '0'; };
  std::string text;
  for (int k = 0; k < x.point; ++k) text += digit(k);
  if (text.empty()) text = "0";
  if (decimals > 0) {
    text += '.';
    for (int k = x.point; k < x.point + decimals; ++k) text += digit(k);
  }
  // A rounded zero has no sign.
  if (x.negative && text.find_first_not_of("0.") != std::string::npos) text.insert(0, 1, '-');
  return text;
}

ColumnFit FitToColumn(const ColumnDef& column, const Value& given) {
  const Value& value = given.IsNil() ? BlankValue(column) : given;
  if (!KindFits(column, value)) {
    return {Value(), "expected " + std::string(KindWord(column.kind)) + ", got " +
                         std::string(KindName(value.kind()))};
  }
  switch (KindClass(column.kind)) {
    case 's': {
      if (column.kind != 'C') return {value, ""};
      std::string_view text = TrimTrailingBlanks(value.AsString());
      if (int(text.size()) > column.width) {
        return {Value(), "a string of " + std::to_string(text.size()) +
                             " characters does not fit " + KindText(column)};
      }
      return {Str(std::string(text)), ""};
    }
    case 'n': {
      if (column.kind != 'N' && column.kind != 'F') return FitBinaryNumber(column, value);
      const bool whole = HoldsWholeNumbers(column);
      if (whole && value.IsWhole()) {
        const int64_t n = value.AsWhole();
        if (DigitsOf(n) > column.width) {
          return {Value(), std::to_string(n) + " does not fit " + KindText(column)};
        }
        return {Int(n), ""};
      }
      const std::string text = RoundedNumberText(value, whole ? 0 : column.decimals);
      if (text.empty()) return {Value(), Repr(value) + " does not fit " + KindText(column)};
      const char* first = text.data();
      const char* last = text.data() + text.size();
      double shown = 0;
      std::from_chars(first, last, shown);
      int64_t n = 0;
      const bool in_range = !whole || std::from_chars(first, last, n).ec == std::errc();
      if (!in_range) return {Value(), Repr(value) + " does not fit " + KindText(column)};
      if (int(text.size()) > column.width) {
        const bool rounded = value.IsDecimal() && shown != value.AsDecimal();
        std::string given = rounded ? Repr(value) + " rounded to " + text
                            : whole ? text
                                    : Repr(value);
        return {Value(), given + " does not fit " + KindText(column)};
      }
      if (whole) return {Int(n), ""};
      return {Dec(shown), ""};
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
