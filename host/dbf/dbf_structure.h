// Structure updates of DBF tables: a missing table created, an existing one brought to the
// application's definition. Internal to the DBF host.
//
// A table is rewritten into a file beside it, flushed, and put in its place, so a crash at any
// moment leaves the old file or the new one whole. The rewrite runs only while it holds the
// table's open byte and record region exclusively (see dbf_file.h): no work area anywhere has
// the table open then. Every file of an update is created, renamed and removed relative to the
// table's directory, held open beneath the data set's root (dbf_paths.h). The Env is that of
// `data`.
#pragma once

#include "firma/host/backend.h"
#include "firma/host/dbf/dbf_code_page.h"
#include "firma/host/dbf/dbf_paths.h"
#include "firma/host/definitions.h"

namespace fl::host::dbf {

// Creates the missing table at `r` with the definition's columns and no records, and notes
// it in `change`; false when another user created it meanwhile. Raises an error of kind not
// found when the directories above the table's own are missing.
bool CreateTable(const DataSet& data, const Resolved& r, const TableDef& def,
                 StructureChange* change);

// Adds the columns the table lacks and widens those narrower than the definition, keeping
// every record, and notes what changed in `change`; a table already current is not touched.
// False when the file was replaced under the update, which must start again on the new one.
// Raises an error of kind locked when the table is open anywhere. The table's code page
// (`code_page`, asked only for field names outside ASCII) stays as it is: header byte and
// .cpg file.
bool RestructureTable(const DataSet& data, const Resolved& r, const TableDef& def,
                      TableCodePage& code_page, StructureChange* change);

// What RestructureTable would change in the existing table at `r`, noted in `change`, with
// the table only read: no lock taken, nothing written. Raises as RestructureTable does for a
// table it would refuse to write (an index of another program beside it).
void PlanRestructure(const DataSet& data, const Resolved& r, const TableDef& def,
                     TableCodePage& code_page, StructureChange* change);

}  // namespace fl::host::dbf
