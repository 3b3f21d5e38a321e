/*
 * Maps PostgreSQL column types to the store's column kinds and back, and moves values between
 * their typed form and the server's text form. A type's text becomes a column definition, whose
 * kind then picks the branch that encodes, decodes or blanks a cell. Strings cross between code
 * page 852 and UTF-8 on the way, and an empty date crosses as NULL. The functions keep no state
 * between calls; a value that does not fit or cannot be read is raised with its column and record.
 */
#include "firma/host/postgres/pg_values.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "firma/common/cp852.h"
#include "firma/common/error.h"
#include "firma/common/names.h"
#include "firma/host/postgres/pg_connection.h"
#include "firma/host/sql/sql_values.h"

namespace fl::host::pg {

namespace {

// DecodeCell pads only kind C, so text read from a memo column is not brought to this width.
constexpr int kMemoWidth = 10;

}  // namespace

// The order of the tests matters: a type with a length is matched before the same name without
// one. So numeric(6,2) gives width 6 with 2 decimals, while bare numeric takes the fixed width and
// decimals further down, and character varying without a length ends up as a memo.
ColumnType ColumnFromType(std::string name, std::string_view type) {
  sql::TypeWords t = sql::SplitType(type);
  ColumnType out;
  ColumnDef& c = out.column;
  c.name = std::move(name);
  if (t.name == "character" || t.name == "bpchar") {
    c.kind = 'C';
    c.width = t.first.value_or(1);
    out.strings = StringType::kPadded;
  } else if (t.name == "character varying" && t.first) {
    c.kind = 'C';
    c.width = *t.first;
    out.strings = StringType::kOther;
  } else if (t.name == "numeric" && t.first) {
    c.kind = 'N';
    c.width = *t.first;
    c.decimals = t.second.value_or(0);
  } else if (t.name == "numeric" || t.name == "double precision" || t.name == "real") {
    c.kind = 'N';
    c.width = 20;
    c.decimals = 6;
  } else if (t.name == "smallint" || t.name == "integer" || t.name == "bigint") {
    c.kind = 'N';
    // Each width has room for the type's longest value with its sign: -32768 takes 6 characters.
    c.width = t.name == "smallint" ? 6 : t.name == "integer" ? 11 : 20;
  } else if (t.name == "boolean") {
    c.kind = 'L';
    c.width = 1;
  } else if (t.name == "date") {
    c.kind = 'D';
    c.width = 8;
  } else {
    // Any other type is read as its text, as the file engine reads kinds it does not know.
    c.kind = 'M';
    c.width = kMemoWidth;
    out.strings = StringType::kOther;
  }
  if (c.width <= 0) c.width = 1;
  // Decimals must stay below the width; a scale of 5 in a width of 3, or a negative scale, becomes
  // 0.
  if (c.decimals < 0 || c.decimals >= c.width) c.decimals = 0;
  return out;
}

// Kind F shares numeric with N, so ColumnFromType reads such a column back as N.
std::string CreatedType(const ColumnDef& column) {
  switch (column.kind) {
    case 'C':
      return "character(" + std::to_string(column.width) + ")";
    case 'N':
    case 'F': {
      std::string out = "numeric(" + std::to_string(column.width);
      if (column.decimals > 0) out += "," + std::to_string(column.decimals);
      return out + ")";
    }
    case 'L':
      return "boolean";
    case 'D':
      return "date";
    default:
      return "text";
  }
}

// The server fills existing rows with the default when a column is added, so old records read as
// blank rather than NULL. The defaults must agree with BlankCell.
std::string ColumnClause(const ColumnDef& column) {
  std::string out = QuoteName(column.name) + " " + CreatedType(column);
  switch (KindClass(column.kind)) {
    case 's':
      return out + " DEFAULT ''";
    case 'n':
      return out + " DEFAULT 0";
    case 'l':
      return out + " DEFAULT false";
    default:
      return out;  // the empty date is NULL
  }
}

Cell BlankCell(const ColumnDef& column) {
  switch (KindClass(column.kind)) {
    case 's':
      return std::string();
    case 'n':
      return std::string("0");
    case 'l':
      return std::string("f");
    default:
      return std::nullopt;
  }
}

Cell EncodeValue(const ColumnDef& column, const Value& value, const RecordPlace& place) {
  ColumnFit fit = FitToColumn(column, value);
  if (!fit.misfit.empty()) RaiseMisfit(column.name, place, fit.misfit);
  // From here on only the fitted value is used, not the one passed in.
  const Value& v = fit.value;
  switch (KindClass(column.kind)) {
    case 's':
      return Cp852ToUtf8(v.AsString());
    case 'n':
      // Stored as the column shows it, so that what is read back is what a file would hold.
      return RoundedNumberText(v, column.decimals);
    case 'l':
      return std::string(v.AsLogical() ? "t" : "f");
    default:
      if (v.AsDate().empty()) return std::nullopt;
      return v.AsDate().ToIso();
  }
}

Value DecodeCell(const ColumnDef& column, const char* text, size_t size, bool null,
                 const RecordPlace& place) {
  // NULL is settled before the text is looked at, which also gives back the empty date that
  // EncodeValue stored as NULL.
  if (null) return BlankValue(column);
  std::string_view s(text, size);
  switch (KindClass(column.kind)) {
    case 's': {
      // The server's texts are UTF-8; one with a character code page 852 lacks is refused,
      // never read as another letter.
      Cp852Conversion converted = ConvertUtf8ToCp852(s);
      if (converted.misfit)
        RaiseUnreadable(column.name, place, converted.misfit->DescribeInCp852());
      std::string bytes = std::move(converted.text);
      // Padding comes after the conversion because width counts code page 852 bytes, one per
      // character, whereas UTF-8 may take several. In a width of 5, "ab" gains three blanks.
      if (column.kind == 'C' && int(bytes.size()) < column.width) {
        bytes.resize(size_t(column.width), ' ');
      }
      return Str(std::move(bytes));
    }
    case 'n': {
      int64_t n = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
      // The whole text must be consumed: "12.50" stops at the point and goes on to the
      // floating-point reading below, as does an integer too large for 64 bits. "12" is accepted
      // here, as a decimal if the column has decimals.
      if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) {
        return HoldsWholeNumbers(column) ? Int(n) : Dec(double(n));
      }
      double d = 0;
      auto [dend, dec] = std::from_chars(s.data(), s.data() + s.size(), d);
      // from_chars also accepts NaN and infinity, which the server can send for numeric columns;
      // isfinite turns them away.
      if (dec == std::errc() && dend == s.data() + s.size() && std::isfinite(d)) {
        if (!HoldsWholeNumbers(column)) return Dec(d);
        // A whole number past the 64-bit range has no value here; rounding it would be
        // undefined and could read as a negative number.
        if (std::optional<int64_t> n = sql::RoundedWhole(d)) return Int(*n);
        RaiseUnreadable(
            column.name, place,
            sql::Shown(Utf8ToCp852(s)) + " is beyond the whole numbers this store can read");
      }
      RaiseUnreadable(column.name, place, "expected a number, got " + sql::Shown(Utf8ToCp852(s)));
    }
    case 'l':
      if (s == "t") return Bool(true);
      if (s == "f") return Bool(false);
      RaiseUnreadable(column.name, place, "expected a logical, got " + sql::Shown(Utf8ToCp852(s)));
    default: {
      int y = 0, m = 0, d = 0;
      auto number = [](std::string_view part, int* out) {
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *out);
        return ec == std::errc() && end == part.data() + part.size();
      };
      // The length is checked first, so the fixed positions are safe to index. Longer forms, such
      // as a year with a BC suffix, are refused.
      if (s.size() == 10 && s[4] == '-' && s[7] == '-' && number(s.substr(0, 4), &y) &&
          number(s.substr(5, 2), &m) && number(s.substr(8, 2), &d)) {
        Date date = Date::FromYmd(y, m, d);
        // Digits in the right places can still yield an empty date; that is raised as unreadable,
        // since a blank date is stored as NULL.
        if (!date.empty()) return Value::OfDate(date);
      }
      RaiseUnreadable(column.name, place, "expected a date, got " + sql::Shown(Utf8ToCp852(s)));
    }
  }
}

}  // namespace fl::host::pg
