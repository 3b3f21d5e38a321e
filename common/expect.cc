/*
 * Checks the kind of a value before it is read: a match returns the contents, a mismatch raises
 * with the place and both kinds and does not return.
 */
#include "firma/common/expect.h"

#include "firma/common/error.h"
#include "firma/common/object.h"

namespace fl {

namespace {

// For an object, DescribeKind gives the name of its class rather than its kind.
[[noreturn]] void RaiseKind(const Value& v, Where where, std::string_view expected) {
  Error e;
  e.operation = std::string(where.operation);
  e.table = std::string(where.table);
  e.column = std::string(where.column);
  e.description = "expected " + std::string(expected) + ", got " + DescribeKind(v);
  Raise(std::move(e));
}

}  // namespace

const std::string& ExpectString(const Value& v, Where where) {
  if (!v.IsString()) RaiseKind(v, where, "string");
  return v.AsString();
}

double ExpectNumber(const Value& v, Where where) {
  if (!v.IsNumber()) RaiseKind(v, where, "number");
  return v.AsNumber();
}

bool ExpectLogical(const Value& v, Where where) {
  if (!v.IsLogical()) RaiseKind(v, where, "logical");
  return v.AsLogical();
}

}  // namespace fl
