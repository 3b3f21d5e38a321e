/*
 * Turns calendar dates into fields and text, and answers the questions asked of a Value whatever
 * its kind: its kind's name, whether it is empty, whether it equals another, and how it reads in a
 * message. Dates are kept as a day count, and the calendar fields are worked out on each request.
 * The functions over Values switch on the kind before calling the matching accessor, because
 * std::get throws on the wrong alternative.
 */
#include "firma/common/value.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "firma/common/object.h"

namespace fl {

namespace {

// Callers test for the empty date first: its INT32_MIN marker is not a real day count.
std::chrono::year_month_day ToYmd(int32_t days) {
  return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{days}}};
}

}  // namespace

Date Date::FromYmd(int year, int month, int day) {
  // Checked before the chrono types are built, since they need not keep a month or day above 255
  // intact.
  if (month < 1 || month > 12 || day < 1 || day > 31) return Date();
  std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{unsigned(month)},
                                  std::chrono::day{unsigned(day)}};
  // Catches days the range test lets through, such as 2023-02-30.
  if (!ymd.ok()) return Date();
  return Date(std::chrono::sys_days{ymd}.time_since_epoch().count());
}

int Date::year() const { return empty() ? 0 : int(ToYmd(days_).year()); }
int Date::month() const { return empty() ? 0 : int(unsigned(ToYmd(days_).month())); }
int Date::day() const { return empty() ? 0 : int(unsigned(ToYmd(days_).day())); }

std::string Date::ToCompact() const {
  if (empty()) return std::string(8, ' ');
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", year(), month(), day());
  return buf;
}

std::string Date::ToIso() const {
  if (empty()) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year(), month(), day());
  return buf;
}

std::string_view KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::kNil:
      return "nil";
    case Value::Kind::kLogical:
      return "logical";
    case Value::Kind::kWhole:
    case Value::Kind::kDecimal:
      return "number";
    case Value::Kind::kString:
      return "string";
    case Value::Kind::kDate:
      return "date";
    case Value::Kind::kArray:
      return "array";
    case Value::Kind::kObject:
      return "object";
  }
  return "?";
}

// The result is a view into the caller's bytes, so those must outlive it. Twelve bytes holding
// "AB" and ten blanks drop eight at once (end 4), then two singly (end 2).
std::string_view TrimTrailingBlanks(std::string_view s) {
  // A column's padding is often most of its width: eight blanks at a time.
  constexpr uint64_t kBlanks = 0x2020202020202020ULL;
  size_t end = s.size();
  while (end >= 8) {
    uint64_t word;
    // Copied because the address may not be aligned for a uint64_t; byte order is irrelevant, as
    // all eight bytes are alike.
    std::memcpy(&word, s.data() + end - 8, 8);
    if (word != kBlanks) break;
    end -= 8;
  }
  while (end > 0 && s[end - 1] == ' ') --end;
  return s.substr(0, end);
}

std::string_view TrimBlanks(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size() && s[begin] == ' ') ++begin;
  return TrimTrailingBlanks(s.substr(begin));
}

bool IsEmpty(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNil:
      return true;
    case Value::Kind::kLogical:
      return !v.AsLogical();
    case Value::Kind::kWhole:
      return v.AsWhole() == 0;
    case Value::Kind::kDecimal:
      return v.AsDecimal() == 0.0;
    case Value::Kind::kString:
      return TrimTrailingBlanks(v.AsString()).empty();
    case Value::Kind::kArray:
      return v.AsArray()->empty();
    case Value::Kind::kDate:
    case Value::Kind::kObject:
      return false;
  }
  return false;
}

bool Equal(const Value& a, const Value& b) {
  // Numbers come before the kind test, which would otherwise part whole 1 from decimal 1.0.
  if (a.IsNumber() && b.IsNumber()) {
    // Two wholes compare as integers: as doubles, 9007199254740993 and 9007199254740992 would be
    // equal.
    if (a.IsWhole() && b.IsWhole()) return a.AsWhole() == b.AsWhole();
    return a.AsNumber() == b.AsNumber();
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::kNil:
      return true;
    case Value::Kind::kLogical:
      return a.AsLogical() == b.AsLogical();
    case Value::Kind::kString:
      return a.AsString() == b.AsString();
    case Value::Kind::kDate:
      return a.AsDate() == b.AsDate();
    case Value::Kind::kArray:
      // Compares pointers, so two arrays with the same elements are still different.
      return a.AsArray() == b.AsArray();
    case Value::Kind::kObject:
      return a.AsObject() == b.AsObject();
    default:
      return false;
  }
}

std::string Repr(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNil:
      return "NIL";
    case Value::Kind::kLogical:
      return v.AsLogical() ? ".T." : ".F.";
    case Value::Kind::kWhole:
      return std::to_string(v.AsWhole());
    case Value::Kind::kDecimal: {
      char buf[64];
      double d = v.AsDecimal();
      // Keeps a decimal recognisable: 2.0 prints as "2.0", not as the whole "2". From 1e15 on the
      // other format takes over and gives "1e+15".
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.1f", d);
      } else {
        std::snprintf(buf, sizeof buf, "%.15g", d);
      }
      return buf;
    }
    case Value::Kind::kString:
      return "\"" + v.AsString() + "\"";
    case Value::Kind::kDate:
      return v.AsDate().empty() ? "CTOD(\"\")" : v.AsDate().ToIso();
    case Value::Kind::kArray: {
      std::string out = "{";
      const Array& a = *v.AsArray();
      for (size_t i = 0; i < a.size(); ++i) {
        if (i) out += ", ";
        out += Repr(a[i]);
      }
      return out + "}";
    }
    case Value::Kind::kObject:
      return "<" + v.AsObject()->klass().name() + ">";
  }
  return "?";
}

}  // namespace fl
