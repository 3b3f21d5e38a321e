/*
 * Translates between the library's columns and values and the types and cells of SQLite.
 * ColumnFromDeclared turns a declared type into a column definition, while DeclaredType and
 * ColumnClause produce the SQL for one. EncodeValue fits a value to its column before making a
 * cell; DecodeCell goes the other way and accepts more forms than EncodeValue writes, since a
 * cell's type need not match its column's kind. Values that cannot be represented are raised with
 * the column and record rather than replaced. The functions share no state, so what a cell means
 * depends only on the column passed with it.
 */
#include "firma/host/sqlite/sqlite_values.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "firma/common/cp852.h"
#include "firma/common/names.h"
#include "firma/host/sql/sql_values.h"

namespace fl::host::sqlite {

namespace {

// Wide enough for the longest 64-bit integer: -9223372036854775808 is 19 digits and a sign.
constexpr int kIntegerWidth = 20;
constexpr int kMemoWidth = 10;

// The comparison is exact, so callers pass an upper-cased name and list upper-case words.
bool OneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (name == n) return true;
  }
  return false;
}

// Accepts "2024-01-31" and "20240131"; the length decides which layout is tried. Each part must be
// consumed to its end, so "2024-1x-31" fails. A date that comes out empty also counts as unparsed,
// which leaves the caller to raise.
std::optional<Date> ParseDate(std::string_view s) {
  int y = 0, m = 0, d = 0;
  auto number = [](std::string_view part, int* out) {
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *out);
    return ec == std::errc() && end == part.data() + part.size();
  };
  bool ok = false;
  if (s.size() == 10 && s[4] == '-' && s[7] == '-') {
    ok = number(s.substr(0, 4), &y) && number(s.substr(5, 2), &m) && number(s.substr(8, 2), &d);
  } else if (s.size() == 8) {
    ok = number(s.substr(0, 4), &y) && number(s.substr(4, 2), &m) && number(s.substr(6, 2), &d);
  }
  if (!ok) return std::nullopt;
  Date date = Date::FromYmd(y, m, d);
  if (date.empty()) return std::nullopt;
  return date;
}

// A whole number past the 64-bit range has no value here; rounding it would be undefined and
// could read as a negative number.
Value Number(const ColumnDef& column, double d, const RecordPlace& place) {
  if (!(column.kind == 'N' && column.decimals == 0)) return Dec(d);
  if (std::optional<int64_t> n = sql::RoundedWhole(d)) return Int(*n);
  // Seventeen significant digits identify a double exactly, so the message shows the very value
  // that was stored.
  char shown[40];
  std::snprintf(shown, sizeof shown, "%.17g", d);
  RaiseUnreadable(column.name, place,
                  std::string(shown) + " is beyond the whole numbers this store can read");
}

// SQLite's numeric affinity stores 5.0 as the integer 5, so a NUMERIC(10,2) column can hand back
// an integer cell. It still has to become a decimal here, or the value's type would vary from row
// to row.
Value Number(const ColumnDef& column, int64_t n) {
  if (column.kind == 'N' && column.decimals == 0) return Int(n);
  return Dec(double(n));
}

std::string NumberText(const Cell& cell) {
  if (cell.type == Cell::Type::kInteger) return std::to_string(cell.integer);
  char buf[32];
  // Fifteen digits keep 0.1 as "0.1"; seventeen would show 0.10000000000000001.
  std::snprintf(buf, sizeof buf, "%.15g", cell.real);
  return buf;
}

}  // namespace

// The sized types count only with a positive width: NUMERIC(10,2) gives kind N, width 10, 2
// decimals, but a bare NUMERIC or CHAR falls through to the raw text kind.
ColumnDef ColumnFromDeclared(std::string name, std::string_view declared) {
  const sql::TypeWords t = sql::SplitType(declared);
  const std::string type = ToUpperAscii(t.name);
  ColumnDef c;
  c.name = std::move(name);
  if (OneOf(type, {"CHAR", "CHARACTER", "VARCHAR"}) && t.first && *t.first > 0) {
    c.kind = 'C';
    c.width = *t.first;
  } else if (OneOf(type, {"NUMERIC", "DECIMAL", "NUMBER"}) && t.first && *t.first > 0) {
    c.kind = 'N';
    c.width = *t.first;
    c.decimals = t.second.value_or(0);
  } else if (type == "FLOAT" && t.first && *t.first > 0) {
    c.kind = 'F';
    c.width = *t.first;
    c.decimals = t.second.value_or(0);
  } else if (OneOf(type, {"INTEGER", "INT", "BIGINT"})) {
    c.kind = 'N';
    c.width = kIntegerWidth;
  } else if (OneOf(type, {"BOOLEAN", "LOGICAL"})) {
    c.kind = 'L';
    c.width = 1;
  } else if (type == "DATE") {
    c.kind = 'D';
    c.width = 8;
  } else {
    // Any other type is read as its raw text, as the file engine reads kinds it does not know.
    c.kind = 'M';
    c.width = kMemoWidth;
  }
  // Decimals must stay below the width. NUMERIC(5,5) therefore becomes a column of 0 decimals,
  // which Number then treats as whole.
  if (c.decimals < 0 || c.decimals >= c.width) c.decimals = 0;
  return c;
}

// What this writes, ColumnFromDeclared must read back as the same kind. An INTEGER column, read as
// N of width 20, is written as NUMERIC(20).
std::string DeclaredType(const ColumnDef& column) {
  auto sized = [&](std::string_view name) {
    std::string out = std::string(name) + "(" + std::to_string(column.width);
    if (column.decimals > 0) out += "," + std::to_string(column.decimals);
    return out + ")";
  };
  switch (column.kind) {
    case 'C':
      return "CHAR(" + std::to_string(column.width) + ")";
    case 'N':
      return sized("NUMERIC");
    case 'F':
      return sized("FLOAT");
    case 'L':
      return "BOOLEAN";
    case 'D':
      return "DATE";
    default:
      return "TEXT";
  }
}

// The defaults must agree with BlankCell, so that a column left out of an insert holds the same
// blank as one bound explicitly.
std::string ColumnClause(const ColumnDef& column) {
  std::string out = QuoteName(column.name) + " " + DeclaredType(column);
  switch (KindClass(column.kind)) {
    case 's':
      return out + " DEFAULT ''";
    case 'n':
      return out + (column.kind == 'N' && column.decimals == 0 ? " DEFAULT 0" : " DEFAULT 0.0");
    case 'l':
      return out + " DEFAULT 0";
    default:
      return out;  // the empty date is NULL
  }
}

Cell BlankCell(const ColumnDef& column) {
  switch (KindClass(column.kind)) {
    case 's':
      return Cell::Text("");
    case 'n':
      return column.kind == 'N' && column.decimals == 0 ? Cell::Integer(0) : Cell::Real(0.0);
    case 'l':
      return Cell::Integer(0);
    default:
      return Cell::Null();
  }
}

Cell EncodeValue(const ColumnDef& column, const Value& value, const RecordPlace& place) {
  ColumnFit fit = FitToColumn(column, value);
  // The fit is checked while the text is still in code page 852; in UTF-8 one letter can take two
  // bytes.
  if (!fit.misfit.empty()) RaiseMisfit(column.name, place, fit.misfit);
  const Value& v = fit.value;
  switch (KindClass(column.kind)) {
    case 's':
      return Cell::Text(Cp852ToUtf8(v.AsString()));
    case 'n':
      // The fitted value, not the column, decides between an integer and a real cell.
      return v.IsWhole() ? Cell::Integer(v.AsWhole()) : Cell::Real(v.AsDecimal());
    case 'l':
      return Cell::Integer(v.AsLogical() ? 1 : 0);
    default:
      return v.AsDate().empty() ? Cell::Null() : Cell::Text(v.AsDate().ToIso());
  }
}

Value DecodeCell(const ColumnDef& column, const Cell& cell, const RecordPlace& place) {
  // NULL reads as the column's blank whatever its kind, so no branch below has to deal with it.
  // This is also how an empty date, stored as NULL, comes back.
  if (cell.type == Cell::Type::kNull) return BlankValue(column);
  switch (KindClass(column.kind)) {
    case 's': {
      std::string text = cell.type == Cell::Type::kText || cell.type == Cell::Type::kBlob
                             ? cell.bytes
                             : NumberText(cell);
      // Short text is padded to the column width: "AB" in CHAR(5) becomes "AB" and three blanks.
      // Longer text is not cut. The count is in bytes, so it matches characters only once the text
      // is in code page 852, the form LibraryCell returns.
      if (column.kind == 'C' && int(text.size()) < column.width) {
        text.resize(size_t(column.width), ' ');
      }
      return Str(std::move(text));
    }
    case 'n': {
      switch (cell.type) {
        case Cell::Type::kInteger:
          return Number(column, cell.integer);
        case Cell::Type::kReal:
          // An infinity leaves the switch and ends at the raise below.
          if (!std::isfinite(cell.real)) break;
          return Number(column, cell.real, place);
        case Cell::Type::kText: {
          std::string_view s = TrimBlanks(cell.bytes);
          if (s.empty()) return BlankValue(column);
          // Whole numbers are tried first because a double would lose digits: 9007199254740993 has
          // no exact double. "12.50" stops at the point, fails the end check and is parsed again
          // as a decimal.
          int64_t n = 0;
          auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
          if (ec == std::errc() && end == s.data() + s.size()) return Number(column, n);
          double d = 0;
          auto [dend, dec] = std::from_chars(s.data(), s.data() + s.size(), d);
          if (dec == std::errc() && dend == s.data() + s.size() && std::isfinite(d)) {
            return Number(column, d, place);
          }
          break;
        }
        default:
          break;
      }
      RaiseUnreadable(column.name, place,
                      "expected a number, got " + (cell.type == Cell::Type::kText
                                                       ? "text " + sql::Shown(cell.bytes)
                                                       : std::string("a stored value")));
    }
    case 'l': {
      switch (cell.type) {
        case Cell::Type::kInteger:
          return Bool(cell.integer != 0);
        case Cell::Type::kReal:
          return Bool(cell.real != 0.0);
        case Cell::Type::kText: {
          std::string_view s = TrimBlanks(cell.bytes);
          if (s.size() == 1 && std::strchr("TtYy1", s[0])) return Bool(true);
          // Blank text and "?" read as false, not as errors.
          if (s.empty() || (s.size() == 1 && std::strchr("FfNn0?", s[0]))) return Bool(false);
          break;
        }
        default:
          break;
      }
      RaiseUnreadable(column.name, place,
                      "expected a logical, got " + (cell.type == Cell::Type::kText
                                                        ? "text " + sql::Shown(cell.bytes)
                                                        : std::string("a stored value")));
    }
    default: {
      if (cell.type == Cell::Type::kText) {
        std::string_view s = TrimBlanks(cell.bytes);
        if (s.empty()) return Value::OfDate(Date());
        if (std::optional<Date> d = ParseDate(s)) return Value::OfDate(*d);
      } else if (cell.type == Cell::Type::kInteger) {
        // Numeric affinity turns the text "20240131" in a DATE column into an integer, so its
        // digits are parsed as the compact form. Integers without exactly eight characters fail
        // and are raised.
        if (std::optional<Date> d = ParseDate(std::to_string(cell.integer))) {
          return Value::OfDate(*d);
        }
      }
      RaiseUnreadable(column.name, place,
                      "expected a date, got " + (cell.type == Cell::Type::kText
                                                     ? "text " + sql::Shown(cell.bytes)
                                                     : std::string("a stored value")));
    }
  }
}

}  // namespace fl::host::sqlite
