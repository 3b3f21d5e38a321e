// The table engine on its own: one DBF table opened, read and written through the engine that
// keeps the library's data sets, with its record and append locks and its code pages, for a
// program that works on tables rather than on a company.
//
//   auto table = fl::dbf::Table::Open("/srv/firma/2024/WPISY.dbf");
//   for (const fl::dbf::Column& c : table->columns()) std::cout << c.name << '\t';
//   for (; !table->Eof(); table->Skip()) {
//     std::cout << table->Get("NUMER").AsString() << '\n';  // UTF-8, without the padding
//   }
//
// Tables. dBase III and IV, FoxBASE, FoxPro, Visual FoxPro and dBase 7 tables are read; C, N,
// F, L, D and memo columns (M, from the memo file beside the table) are read and written, and
// the binary kinds of the other dialects are read as values. A table the application defines
// keeps its rules: an appended record of KONTAB whose account a live record lists already is
// not stored (see Unlock).
//
// Values. Each value is an fl::Value (firma/common/value.h): a C, M or V column gives a string,
// N and F a whole number (N without decimals) or a decimal, L a logical (false for a blank or
// "?"), D a date (the empty date for blanks). A C text comes without the blanks that pad it to its
// column (they are padding only: a written text is padded again); memo and V texts come as stored.
//
// Texts. The table's texts are stored in its own code page: the one its header's
// language-driver byte or a .cpg file beside it names, else the code page assumed for unmarked
// tables (TableOptions::unmarked, as a data set's dataset.conf gives it with `codepage`). The
// caller chooses the form of every text it gives and takes: the path, the column names and
// the values, as UTF-8 (the default) or as code page 852, the library's own. Reading code
// page 852 tables as UTF-8 costs about what reading their bytes does: a text is converted only
// where it holds a letter beyond ASCII. A stored character code page 852 lacks (a "€" of a
// 1250 table) is an error of its column, never replaced by another letter; so is a text given
// in UTF-8 that code page 852 lacks, or that is not UTF-8.
//
// Errors. Every failure is raised through the current error handler (firma/common/error.h), as
// everywhere in the library: with no ErrorHandlerScope active, it arrives as an
// fl::ErrorException carrying an fl::Error. Its kind tells what happened: not found (no such
// table, no such column), argument (a value of another kind or too wide for its column, a text
// code page 852 lacks, a column position outside the table), corrupt (a damaged header or
// record, a text its code page cannot read, a code page this program does not know), locked
// (another user holds the record or the append lock past the wait), io (the system refused: a
// table that cannot be opened for writing, a failed read or write) and runtime (no current
// record, a write without its record's lock, a write to a table opened for reading, two
// columns of one name looked up by it). The operation is the engine's: "OTWORZZBIOR" (open),
// "FIELD" (read), "REPLACE" (write), "RECLOCK", "FORCERECLOCK", "RECAPPEND", and "CODEPAGE"
// for code_page. The error's texts are code page 852, as every error of the library:
// Cp852ToUtf8(error.Message()).
//
// Locks. A table opened for writing holds a shared lock against structure updates while it is
// open. A write goes under the record's lock: Lock (or LockWait) takes it, Put changes the
// record in memory, Unlock stores the changes and releases it. Append adds a blank record,
// current and locked, under the table's append lock, which it holds until Unlock stores the
// record: two appenders never take one slot. The locks are those of the engine's other users,
// in this process and in others (open-file-description locks on the table's file), so a Table
// and a selection running on the same data set exclude each other as two users do. A table
// opened for reading takes no lock and never makes anyone wait.
//
// Thread safety. A Table is used by one thread at a time. Different Tables may be used from
// different threads at once, over the same file too: they exclude each other through its locks
// as two processes do. The values they give are the caller's own. Errors go to the current
// error handler of the thread that calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "firma/common/value.h"

namespace fl::dbf {

// The form of the texts a Table gives and takes.
enum class Texts { kUtf8, kCp852 };

// The code pages a table's texts may be stored in.
enum class CodePage { k852, k1250, kMazovia, k437, k850, k866, k1252, kUtf8 };

// "852", "1250", "Mazovia", "437", "850", "866", "1252", "UTF-8".
std::string_view CodePageName(CodePage page);

struct TableOptions {
  // Opened for writing: Lock, Put, Unlock and Append work, and the open fails (kind io) when
  // the file cannot be written. Otherwise the table is only read, and takes no lock.
  bool write = false;
  // The form of the path, the names and the texts.
  Texts texts = Texts::kUtf8;
  // The code page of a table whose header names none (its byte is 0x00) and beside which no
  // .cpg file names one.
  CodePage unmarked = CodePage::k852;
  // How long LockWait waits for a record, and an append for the append lock, that another
  // user holds.
  std::chrono::milliseconds lock_wait{10000};
};

// A column of the table, as its header describes it.
struct Column {
  std::string name;  // as stored, in the chosen form of texts
  char kind = 'C';   // 'C', 'N', 'F', 'L', 'D', 'M', and the other dialects' letters
  int width = 0;     // bytes in the record
  int decimals = 0;
  friend bool operator==(const Column&, const Column&) = default;
};

class Table {
 public:
  // Opens the table file at `path` (".dbf" may be left out; the file's name is matched without
  // regard to letter case), positioned on its first live record. Raises an error of kind not
  // found when there is no such table, of kind corrupt when its header is damaged, of kind io
  // when the system refuses to open it (for writing too, when `options.write` asks for that),
  // of kind argument for a UTF-8 path code page 852 cannot write or a path that is not UTF-8.
  static std::unique_ptr<Table> Open(std::string_view path, const TableOptions& options = {});
  // Releases the locks. Changes not yet stored are stored, but a failure to store them is
  // lost: call Unlock first to hear of it.
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // The table's name: its file's name without the extension, in capitals ("WPISY").
  const std::string& name() const;
  // The columns, in record order.
  const std::vector<Column>& columns() const;
  // The position of the column of that name (matched without regard to letter case), counted
  // from 0; -1 when the table has none. Raises an error of kind runtime when the table has
  // more than one column of the name (a file another program wrote may): read those by
  // position.
  int ColumnIndex(std::string_view name) const;
  // The code page the table's texts are stored in. Raises an error of kind corrupt when the
  // header or a .cpg names one this program does not know, or two that differ.
  CodePage code_page();
  bool writable() const;

  // True when there is no current record: the table has no live record, or Skip went past
  // the last.
  bool Eof();
  // Moves to the next live record (deleted records are passed over); at the end nothing
  // happens. Records another user appended meanwhile are found too.
  void Skip();
  // The number of the current record in the file, counted from 1; 0 at the end.
  int64_t RecordNumber();
  // The column's value in the current record, the column's blank value at the end. Raises an
  // error of kind argument for a position outside the table, of kind not found for a name
  // the table lacks, of kind corrupt for stored bytes that are not of the column's kind.
  Value Get(int column);
  Value Get(std::string_view column);

  // Asks once for the current record's lock; true when this table now holds it, false when
  // another user does. A Table holds one record lock at most: taking another stores and
  // releases the first. The record is read again once locked.
  [[nodiscard]] bool Lock();
  // Waits for the current record's lock as long as TableOptions::lock_wait, then raises an
  // error of kind locked: "record N of table T is locked by another user".
  void LockWait();
  // Changes the column of the locked current record; stored at Unlock. Raises an error of
  // kind argument when the value does not fit the column (another kind, a text too long, a
  // number too wide) or holds a character the table's code page lacks, of kind runtime when
  // the record is not locked; nothing is changed then, and a record being appended is
  // withdrawn.
  void Put(int column, const Value& value);
  void Put(std::string_view column, const Value& value);
  // Stores the changes made under the record lock, and releases it. An appended record of a
  // table whose records are told apart by a key is not stored when a live record holds its
  // key already: it is withdrawn, and the table is at its end. Raises an error of kind io
  // when the changes cannot be written.
  void Unlock();
  // Appends a blank record, makes it current and locked; Unlock stores it, and no other user
  // appends meanwhile. Raises an error of kind locked when another user's append holds the
  // table longer than TableOptions::lock_wait.
  void Append();

 private:
  struct State;
  explicit Table(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace fl::dbf
