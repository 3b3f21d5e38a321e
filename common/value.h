// Value: the dynamically typed value of the host's language. Every global variable,
// attribute, column value, argument and result is a Value.
//
// Thread safety: a Value is a plain value. A copy of a nil, logical, number, string or date may go
// to another thread. An array or object is shared by every copy of its Value, so it is used by one
// thread at a time. The functions here keep nothing and run on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fl {

class Object;
class Value;

using Array = std::vector<Value>;
using ArrayPtr = std::shared_ptr<Array>;
using ObjectPtr = std::shared_ptr<Object>;

// A calendar date, or the empty date. Stored as days since 1970-01-01 so that dates compare
// and hash cheaply.
class Date {
 public:
  constexpr Date() = default;
  // The date of the given day; the empty date when the day does not exist (2023-02-30).
  static Date FromYmd(int year, int month, int day);
  static constexpr Date FromDays(int32_t days) { return Date(days); }

  bool empty() const { return days_ == kEmpty; }
  int32_t days() const { return days_; }
  int year() const;
  int month() const;
  int day() const;
  // "YYYYMMDD" as stored in tables, eight blanks for the empty date.
  std::string ToCompact() const;
  // "YYYY-MM-DD", the empty string for the empty date.
  std::string ToIso() const;

  friend bool operator==(Date a, Date b) = default;
  friend auto operator<=>(Date a, Date b) = default;

 private:
  static constexpr int32_t kEmpty = INT32_MIN;
  constexpr explicit Date(int32_t days) : days_(days) {}
  int32_t days_ = kEmpty;
};

class Value {
 public:
  // The order matches the alternatives of the variant below.
  enum class Kind : uint8_t { kNil, kLogical, kWhole, kDecimal, kString, kDate, kArray, kObject };

  Value() = default;

  static Value Logical(bool b) { return Value(std::in_place_index<1>, b); }
  static Value Whole(int64_t n) { return Value(std::in_place_index<2>, n); }
  static Value Decimal(double d) { return Value(std::in_place_index<3>, d); }
  // The bytes are kept as given: code page 852 inside the library.
  static Value String(std::string s) { return Value(std::in_place_index<4>, std::move(s)); }
  static Value OfDate(Date d) { return Value(std::in_place_index<5>, d); }
  // A new array; the Value shares it with every copy of itself.
  static Value NewArray(Array elements = {}) {
    return Value(std::in_place_index<6>, std::make_shared<Array>(std::move(elements)));
  }
  static Value OfObject(ObjectPtr o) { return Value(std::in_place_index<7>, std::move(o)); }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool IsNil() const { return kind() == Kind::kNil; }
  bool IsLogical() const { return kind() == Kind::kLogical; }
  bool IsWhole() const { return kind() == Kind::kWhole; }
  bool IsDecimal() const { return kind() == Kind::kDecimal; }
  bool IsNumber() const { return IsWhole() || IsDecimal(); }
  bool IsString() const { return kind() == Kind::kString; }
  bool IsDate() const { return kind() == Kind::kDate; }
  bool IsArray() const { return kind() == Kind::kArray; }
  bool IsObject() const { return kind() == Kind::kObject; }

  // Accessors assume the kind; callers check it first (see the Expect* helpers).
  bool AsLogical() const { return std::get<1>(data_); }
  int64_t AsWhole() const { return std::get<2>(data_); }
  double AsDecimal() const { return std::get<3>(data_); }
  // A whole or decimal number as a double.
  double AsNumber() const { return IsWhole() ? static_cast<double>(AsWhole()) : AsDecimal(); }
  const std::string& AsString() const { return std::get<4>(data_); }
  Date AsDate() const { return std::get<5>(data_); }
  const ArrayPtr& AsArray() const { return std::get<6>(data_); }
  const ObjectPtr& AsObject() const { return std::get<7>(data_); }

 private:
  using Data =
      std::variant<std::monostate, bool, int64_t, double, std::string, Date, ArrayPtr, ObjectPtr>;
  // Built in place: a temporary variant would cost a move and a destruction per value.
  template <size_t I, typename T>
  Value(std::in_place_index_t<I> index, T&& v) : data_(index, std::forward<T>(v)) {}
  Data data_;
};

// Short constructors for the library's own code.
inline Value Nil() { return Value(); }
inline Value Bool(bool b) { return Value::Logical(b); }
inline Value Int(int64_t n) { return Value::Whole(n); }
inline Value Dec(double d) { return Value::Decimal(d); }
inline Value Str(std::string s) { return Value::String(std::move(s)); }

// "logical", "number", "string", ... as messages name kinds.
std::string_view KindName(Value::Kind kind);

// The empty test: nil, false, the number 0, a string of zero length or of blanks only, or an
// array without elements. Dates and objects are never empty.
bool IsEmpty(const Value& v);

// Equality as the library compares values: numbers by value (a whole and a decimal number
// compare equal when they denote the same number); strings exactly, without trimming;
// logicals and dates by value; arrays and objects by identity; nil equals nil. Values of
// different kinds are not equal.
bool Equal(const Value& a, const Value& b);

// A readable form for logs and messages: NIL, .T., .F., 12, 1.5, "text", 2024-01-31, {..}.
std::string Repr(const Value& v);

// Leading and trailing blanks removed; inner blanks stay.
std::string_view TrimBlanks(std::string_view s);
std::string_view TrimTrailingBlanks(std::string_view s);

}  // namespace fl
