#include "host/postgres/pg_values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/cp852.h"
#include "common/error.h"
#include "common/names.h"
#include "host/postgres/pg_connection.h"

namespace fl::host::pg {

namespace {

constexpr int kMemoWidth = 10;

std::optional<int> ParseInt(std::string_view s) {
  s = TrimBlanks(s);
  int n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return n;
}

// "name(a,b)" split into the name and its numbers.
struct TypeWords {
  std::string_view name;
  std::optional<int> first;
  std::optional<int> second;
};

TypeWords SplitType(std::string_view type) {
  TypeWords out;
  size_t open = type.find('(');
  out.name = TrimBlanks(type.substr(0, open));
  if (open == std::string_view::npos) return out;
  size_t close = type.find(')', open);
  std::string_view inside = type.substr(
      open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
  size_t comma = inside.find(',');
  out.first = ParseInt(inside.substr(0, comma));
  if (comma != std::string_view::npos) out.second = ParseInt(inside.substr(comma + 1));
  return out;
}

std::string Shown(std::string_view text) {
  constexpr size_t kShown = 24;
  std::string out(text.substr(0, kShown));
  if (text.size() > kShown) out += "...";
  return "'" + Utf8ToCp852(out) + "'";
}

[[noreturn]] void RaiseMisfit(const ColumnDef& column, const RecordPlace& place, std::string what) {
  Error e;
  e.kind = ErrorKind::kArgument;
  e.operation = std::string(place.operation);
  e.table = std::string(place.table);
  e.column = column.name;
  e.description =
      std::move(what) + ", record " + std::to_string(place.record) + "; nothing was written";
  fl::Raise(std::move(e));
}

[[noreturn]] void RaiseUnreadable(const ColumnDef& column, const RecordPlace& place,
                                  std::string what) {
  Error e;
  e.kind = ErrorKind::kCorrupt;
  e.operation = std::string(place.operation);
  e.table = std::string(place.table);
  e.column = column.name;
  e.description = "database " + place.server + ", record " + std::to_string(place.record) + ": " +
                  std::move(what);
  fl::Raise(std::move(e));
}

int DigitsOf(int64_t n) {
  int digits = n < 0 ? 2 : 1;
  while (n <= -10 || n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

bool Whole(const ColumnDef& column) { return column.kind == 'N' && column.decimals == 0; }

}  // namespace

ColumnType ColumnFromType(std::string name, std::string_view type) {
  TypeWords t = SplitType(type);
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
  if (c.decimals < 0 || c.decimals >= c.width) c.decimals = 0;
  return out;
}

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
  if (value.IsNil()) return BlankCell(column);
  if (!KindFits(column, value)) {
    RaiseMisfit(column, place,
                "expected " + std::string(KindWord(column.kind)) + ", got " +
                    std::string(KindName(value.kind())));
  }
  switch (KindClass(column.kind)) {
    case 's': {
      if (column.kind == 'M') return Cp852ToUtf8(value.AsString());
      // The column pads with blanks, so blanks at the end do not count against its width.
      std::string_view text = TrimTrailingBlanks(value.AsString());
      if (int(text.size()) > column.width) {
        RaiseMisfit(column, place,
                    "a string of " + std::to_string(text.size()) + " bytes does not fit " +
                        KindText(column));
      }
      return Cp852ToUtf8(text);
    }
    case 'n': {
      if (Whole(column)) {
        int64_t n = 0;
        if (value.IsWhole()) {
          n = value.AsWhole();
        } else {
          double d = value.AsDecimal();
          if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) {
            RaiseMisfit(column, place, Repr(value) + " does not fit " + KindText(column));
          }
          n = std::llround(d);
        }
        if (DigitsOf(n) > column.width) {
          RaiseMisfit(column, place, std::to_string(n) + " does not fit " + KindText(column));
        }
        return std::to_string(n);
      }
      double d = value.AsNumber();
      char buf[64];
      int length =
          std::isfinite(d) ? std::snprintf(buf, sizeof buf, "%.*f", column.decimals, d) : -1;
      if (length < 0 || length >= int(sizeof buf) || length > column.width) {
        RaiseMisfit(column, place, Repr(value) + " does not fit " + KindText(column));
      }
      // Stored as the column shows it, so that what is read back is what a file would hold.
      return std::string(buf, size_t(length));
    }
    case 'l':
      return std::string(value.AsLogical() ? "t" : "f");
    default:
      if (value.AsDate().empty()) return std::nullopt;
      return value.AsDate().ToIso();
  }
}

Value DecodeCell(const ColumnDef& column, const char* text, size_t size, bool null,
                 const RecordPlace& place) {
  if (null) return BlankValue(column);
  std::string_view s(text, size);
  switch (KindClass(column.kind)) {
    case 's': {
      std::string bytes = Utf8ToCp852(s);
      if (column.kind == 'C' && int(bytes.size()) < column.width) {
        bytes.resize(size_t(column.width), ' ');
      }
      return Str(std::move(bytes));
    }
    case 'n': {
      int64_t n = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
      if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) {
        return Whole(column) ? Int(n) : Dec(double(n));
      }
      double d = 0;
      auto [dend, dec] = std::from_chars(s.data(), s.data() + s.size(), d);
      if (dec == std::errc() && dend == s.data() + s.size() && std::isfinite(d)) {
        return Whole(column) ? Int(std::llround(d)) : Dec(d);
      }
      RaiseUnreadable(column, place, "expected a number, got " + Shown(s));
    }
    case 'l':
      if (s == "t") return Bool(true);
      if (s == "f") return Bool(false);
      RaiseUnreadable(column, place, "expected a logical, got " + Shown(s));
    default: {
      int y = 0, m = 0, d = 0;
      auto number = [](std::string_view part, int* out) {
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *out);
        return ec == std::errc() && end == part.data() + part.size();
      };
      if (s.size() == 10 && s[4] == '-' && s[7] == '-' && number(s.substr(0, 4), &y) &&
          number(s.substr(5, 2), &m) && number(s.substr(8, 2), &d)) {
        Date date = Date::FromYmd(y, m, d);
        if (!date.empty()) return Value::OfDate(date);
      }
      RaiseUnreadable(column, place, "expected a date, got " + Shown(s));
    }
  }
}

}  // namespace fl::host::pg
