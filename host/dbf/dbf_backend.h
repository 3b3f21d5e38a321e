// The table store of a company's data set kept in DBF files.
//
// The data set is a directory (KatalogKorzenia) with one subdirectory per accounting year
// (KatalogDanych is the current one). A bare table name ("FIRMA") is the file <name>.dbf in
// the year's directory; USTAW lives in its subdirectory Tabele. A query by the year column of
// a table whose rows it tells apart (TableDef::year_column: "FROM FIRMA WHERE ROK={1}") reaches
// the table in the directory of the year asked for. Paths composed by the
// library use "\" separators; file and directory names match without regard to letter case.
// A path that resolves outside the data set's root is refused with an error of kind
// argument. Every file is opened, created, renamed and removed from a descriptor of the root,
// so that a directory swapped for a symbolic link meanwhile never leads out of the data set; a
// symbolic link inside it is followed only where its target lies inside (dbf_paths.h). A FIFO,
// a device or a socket where a table, memo file or .cpg file is expected is refused by name,
// without waiting on it.
//
// Tables are dBase III files (and the rest of the family, read without crashing): columns
// C, N, F, L and D are read and written; memo columns (M) are read and written as their texts
// in the memo file beside the table (dbf_memo.h), and binary memos (pictures, OLE objects) are
// refused by name; other kinds are read as their raw text. Texts are read in the table's code
// page and given to the library in code page 852; they are written back in the table's code
// page (dbf_code_page.h says how a table's code page is decided). Record locks, the append lock
// and the table lock are
// open-file-description locks, so two processes and two work areas of one process exclude
// each other. No table is shared with the SQL database: IsSqlTable is always false.
//
// A record appended is held in memory, with the table's append lock, until Unlock (or the end
// of SerializeAppends) writes it; a Put refused on it withdraws the append and leaves the
// cursor at end of file. Column writes under a record lock are written at Unlock as well.
// What Unlock, the end of SerializeAppends or a structure update stores is on the disk when it
// returns: it survives a power loss then. The columns written under one lock cost one sync; an
// appended record two, its record synced before the count that takes it in; a table created
// is synced and then its directory, and a directory made for it is synced into its parent.
//
// Index files that other programs keep beside a table (<name>.ntx, .cdx, .mdx, .idx, or the
// production index the header announces) are not kept in step here: such a table is read as
// any other, but every write to it (Put, Append, a structure update) is refused, naming the
// index, before anything is written.
//
// A cursor needs nothing of the store that opened it (it holds its file, and what it shares
// with other cursors of the file, itself): it may outlive the store. The Env it was given
// must outlive it.
//
// A structure update keeps the owner (where the system permits), group and mode of the file
// it replaces; a new table takes the group and mode of the tables beside it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "firma/host/backend.h"
#include "firma/host/env/env.h"

namespace fl::host::dbf {

class Root;

// The code pages a table's texts may be stored in; the library's own is 852.
enum class CodePage { k852, k1250, kMazovia, k437, k850, k866, k1252, kUtf8 };

struct DbfOptions {
  std::string root;      // KatalogKorzenia: native path of the data set's directory
  std::string data_dir;  // KatalogDanych: native path of the accounting year's directory
  // The root as the user gave it (relative, or through links), when it names the same
  // directory: the store's paths, and so its messages, begin with it ("books/2024/FIRMA.dbf");
  // they are confined to the data set by their canonical forms. Empty: the root above.
  std::string shown_root{};
  // How long the host waits for a lock that another user holds only briefly (the append
  // lock, a table being restructured) before it raises. FORCERECLOCK waits as long as the
  // work-area layer asks.
  std::chrono::milliseconds lock_wait{10000};
  // Whether a structure update creates a missing table whose rows a year column tells apart
  // (TableDef::year_column: the company table FIRMA). A year without its record is no year to
  // work in, so a host opening a year for work sets this false: the update then raises an
  // error of kind not found and creates nothing. A writer of a new data set, which appends the
  // record at once, leaves it true.
  bool create_year_tables = true;
  // Files are opened for reading only and no lock is taken (record locks are only tested,
  // see Cursor::HeldByOther): a run that must change nothing and keep nobody waiting. A write
  // through such a store is refused as for a table file that cannot be written.
  bool read_only = false;
  // The code page of the data set's tables whose header names none and beside which no .cpg
  // file names one.
  CodePage unmarked = CodePage::k852;
  // The operating system's calls; nullptr for the running system's (Env::Default()). Not
  // owned.
  Env* os = nullptr;
  // The root's handle, opened already (dbf_paths.h), which every file of the data set is
  // reached from; nullptr: the store opens `root` itself.
  std::shared_ptr<const Root> root_dir{};
};

// A backend over the data set. Raises an error of kind not found when the root or the
// year's directory does not exist, of kind argument when the year's directory lies outside
// the root.
std::unique_ptr<Backend> NewDbfBackend(const DbfOptions& options);

}  // namespace fl::host::dbf
