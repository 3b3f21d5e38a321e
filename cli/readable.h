// Values as the firma command shows them to a person, in UTF-8: strings without the blanks
// that pad them to their column, logicals as true and false (which `settings set` takes back),
// numbers as in JSON, dates as YYYY-MM-DD, arrays as {a, b}, objects as <Class>.
#pragma once

#include <string>

#include "firma/common/value.h"
#include "firma/host/work_areas.h"
#include "firma/selection/selection_result.h"

namespace fl::cli {

std::string Readable(const Value& value);
// The same, strings in double quotes (where a blank string must still show).
std::string Quoted(const Value& value);
// One change to stored data, as a line: `FIRMA record 1 NIP: "1" -> "2"`, `KONTRSPEC record 3
// appended`, `GOSP_MAG created`, `FIRMA column WVAT12 added`.
std::string ChangeLine(const host::Change& change);
// The same of a change as a selection's result gives it, its texts UTF-8.
std::string ChangeLine(const SelectionResult::Change& change);

}  // namespace fl::cli
