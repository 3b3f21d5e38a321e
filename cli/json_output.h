// The JSON form of the library's values, errors and changes, as the firma command prints them.
//
// Values: nil -> null; logical -> true/false; whole number -> integer; decimal number -> a
// number written with a fraction part (100.0); string -> its code page 852 bytes as UTF-8,
// without the blanks that pad it to its column (a text of blanks only is ""); date -> "YYYY-MM-DD",
// the empty date -> ""; array -> array; object -> an object of its exported attributes, declared
// names in declaration order.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "firma/cli/command_error.h"
#include "firma/common/error.h"
#include "firma/common/value.h"
#include "firma/host/real/data_set_host.h"
#include "firma/host/work_areas.h"
#include "firma/selection/selection_result.h"

namespace fl::cli {

// Keys keep the order in which they were added.
using Json = nlohmann::ordered_json;

// The version of the layout of the documents the program prints: raised when a key changes
// its meaning or goes, not when one is added.
inline constexpr int kDocumentFormat = 2;

// The first keys of every document: {"format": kDocumentFormat, "root": root}, root being the
// data set as the user gave it (UTF-8), or null when there is none.
Json DocumentHead(const std::optional<std::string>& root);

// The document of a command that did not run or did not complete: the head, "completed":
// false, then `middle`'s keys (the document's own before its error, such as "dry_run"), then
// "error": the error object of `failure`, whose "message" is the line standard error shows
// after "firma: ".
Json FailedDocument(const std::optional<std::string>& root, const Json& middle,
                    const CommandError& failure);

// Raises an error of kind internal for an array or object that contains itself.
Json ToJson(const Value& value);

// The settings of UstawieniaFirmy, its [name, value] pairs, as one object: name -> value, in
// column order.
Json SettingsJson(const Array& pairs);

// The kind of an error as the documents name it, one word: runtime, argument, not_found,
// locked, io, corrupt, database, internal.
std::string_view KindWord(ErrorKind kind);

// {"kind", "operation", "table", "column", "description", "detail", "message"}: kind as
// KindWord names it; the parts that are not known are null.
Json ToJson(const Error& error);

// The same of an error as a selection's result gives it (UTF-8).
Json ToJson(const SelectionResult::Report& report);

// {"table", "record", "appended", "structure", "column", "old", "new"}; column, old and new
// are null for an appended record; "structure" is "created", "added" or "widened" for a change
// of a table's structure (record 0, the column named where one was), null for a change of
// records.
Json ToJson(const host::Change& change);

// {"table", "record", "operation"}: a record another user held, and "RECLOCK" (the write
// skipped) or "FORCERECLOCK" (the wait refused).
Json ToJson(const host::HeldRecord& held);
Json ToJson(const SelectionResult::Held& held);

// The document on one line. Invalid UTF-8 is written as U+FFFD rather than failing.
std::string Dump(const Json& json);

}  // namespace fl::cli
