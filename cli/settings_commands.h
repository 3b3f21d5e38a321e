// `firma settings list|get|set`: the company settings of a data set's year, loaded with
// wczytaj of UstawieniaFirmy and saved with its zapisz.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "firma/common/value.h"
#include "firma/host/columns.h"

namespace fl::cli {

struct SettingsRequest {
  std::string root{};
  std::optional<int64_t> year{};
  bool json = false;
};

// Every command below throws when it does not complete: CommandError with the status of what
// went wrong, or the error of the library or the host that ended it. The program's edge
// (CommandEdge) names its line after the data set ("ROOT: USTAW has no setting NIEMA") and,
// with json, prints the document of a failed run ({"format", "root", "completed": false,
// "error"}). The documents of a command that completed begin {"format", "root", "completed":
// true, "error": null, ...}. What was asked for goes to `out`; notes about it (what loading
// would write, what set changed) go to `notes`, which is the error stream, or nowhere with -q.
// The settings are read as the application's modules read them: the columns of USTAW
// (DBSTRUCT), each an attribute of the settings object (its getNoIVar).

// Every setting in column order, as wczytaj of UstawieniaFirmy gives it: "NAME = value" lines,
// or {..., "ustawienia": {name: value, ...}, "written": [...]}. The data set is read-only:
// where loading would repair the settings record, nothing is stored; a note says what it
// would write ("Loading would write back 2 values (not stored): ..."), and written lists it.
void ListSettings(const SettingsRequest& request, std::ostream& out, std::ostream& notes);

// The value, or {..., "name": ..., "value": ..., "written": [...]}; read-only as ListSettings,
// with the same note when loading would repair. `name` is UTF-8 and matched without regard to
// letter case, as column names are; "name" is the setting's own, as DBSTRUCT shows the column.
// Throws CommandError (unusable) when there is none, or when two settings differ from it only
// in letter case.
void GetSetting(const SettingsRequest& request, const std::string& name, std::ostream& out,
                std::ostream& notes);

// Saves the value, given as text, into the column `name` (matched as GetSetting matches it) of
// the settings record. Throws CommandError: unusable when the name is not a column or the
// text does not fit the column; not completed, with nothing changed, when another user holds
// the record lock. Notes "NAME: old -> new" and any other write the loading made; with json
// prints {..., "name", "old", "value", "written"}.
void SetSetting(const SettingsRequest& request, const std::string& name, const std::string& text,
                std::ostream& out, std::ostream& notes);

// The text (UTF-8) as a value of the column's kind: C a string in code page 852 of at most
// its width; N and F a number (whole without decimals, otherwise decimal with at most the
// column's decimals) that fits the width; I a whole number of 32 bits, Y a decimal of at most
// four decimals, B any decimal; L T, F, true, false, 1 or 0 (any case); D and T YYYY-MM-DD,
// or "" for the empty date. Throws CommandError (unusable) saying why not.
Value ColumnValue(const host::ColumnDef& column, const std::string& text);

}  // namespace fl::cli
