// Kind checks for values the library computes with. A wrong kind raises a run-time error
// that names the place and the kinds: "FIRMA.EPP_IMPP: expected number, got string".
//
// Thread safety: the checks keep nothing; they may run on any thread, and raise through that
// thread's handler.
#pragma once

#include <string>
#include <string_view>

#include "firma/common/value.h"

namespace fl {

// Where a value came from, for the message.
struct Where {
  std::string_view operation;
  std::string_view table;
  std::string_view column;
};

const std::string& ExpectString(const Value& v, Where where);
double ExpectNumber(const Value& v, Where where);
bool ExpectLogical(const Value& v, Where where);

}  // namespace fl
