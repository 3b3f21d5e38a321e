// The durability tests' runs and checks:
//   PrepareDataSet, CopyDataSet   the demo as a first selection finds it, and its copies
//   Run                           a selection or a settings set through the layers given
//   ReadsWholeWithTheChanges      every table read whole, every change reported done there
//   Sample                        the points a bounded run takes
#include "firma/tests/durability/durability_support.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "firma/common/host_globals.h"
#include "firma/common/names.h"
#include "firma/common/object.h"
#include "firma/host/dbf/dbf_backend.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/host/sqlite/sqlite_backend.h"
#include "firma/selection/application.h"
#include "firma/selection/wybierz_ta_firme.h"
#include "firma/tests/dbf/dbf_test_support.h"

namespace fl::testing {

namespace fs = std::filesystem;

namespace {

// The tables the demo keeps in its SQLite database.
constexpr std::string_view kSqlTables[] = {"FIRMA", "USTAW", "MAGAZYN"};

// With the file store the answer is false for every table, so the names above matter only when the
// demo also has a database.
bool InSql(Store store, std::string_view table) {
  return store == Store::kSqlite &&
         std::any_of(std::begin(kSqlTables), std::end(kSqlTables),
                     [&](std::string_view t) { return EqualsIgnoreCase(t, table); });
}

// Low byte first. Each byte goes through uint8_t because a plain char may be signed, and 0x81
// would otherwise spread its sign into the high byte. The caller makes sure that at + 1 is inside
// the string.
uint16_t Le16(const std::string& bytes, size_t at) {
  return uint16_t(uint8_t(bytes[at]) | (uint16_t(uint8_t(bytes[at + 1])) << 8));
}
// Overwrites two bytes in place and never lengthens the string: 0x0141 is stored as 41 01.
void PutLe16(std::string& bytes, size_t at, uint16_t v) {
  bytes[at] = char(v & 0xFF);
  bytes[at + 1] = char(v >> 8);
}

// The table at `path` without its last column: the structure update has one to add.
void DropLastColumn(const std::string& path) {
  // The whole table is rebuilt in memory from three header fields: the record count at byte 4, the
  // header length at 8 and the record length at 10.
  std::string in = FileContents(path);
  const size_t header = Le16(in, 8);
  const size_t record = Le16(in, 10);
  uint32_t count = 0;
  std::memcpy(&count, in.data() + 4, 4);
  // The terminator is taken to be the header's last byte, with 32-byte column descriptors right
  // before it. With three columns the header is 32 + 3 * 32 + 1 = 129 bytes, so the terminator is
  // at 128 and the last descriptor at 96. The assertion stops the cut if the header is laid out
  // otherwise.
  const size_t terminator = header - 1;
  ASSERT_EQ(in[terminator], '\x0D') << path;
  const size_t last = terminator - 32;
  // Byte 16 of a descriptor is the column's width in each record, at most 255, hence the unsigned
  // read.
  const size_t width = uint8_t(in[last + 16]);
  std::string out = in.substr(0, last) + in.substr(terminator, header - terminator);
  // Both lengths must shrink along with the bytes removed, or a reader would look for the records
  // at the wrong offsets.
  PutLe16(out, 8, uint16_t(header - 32));
  PutLe16(out, 10, uint16_t(record - width));
  for (uint32_t i = 0; i < count; ++i) {
    // The last column is the tail of each record, so a shorter copy drops it and keeps the
    // deletion mark and the other columns. Records of 9 bytes with a last column of 4 are still
    // read 9 apart, but 5 bytes of each are kept.
    out += in.substr(header + i * record, record - width);
  }
  // Only the counted records were copied, so the end-of-file mark has to be written again.
  out += '\x1A';
  WriteFile(path, out);
}

void Exec(const std::string& database, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  // One call runs several statements separated by semicolons and stops at the first that fails.
  // The message stays null on success, and sqlite3_free accepts null.
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << sql << ": " << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

// Texts without their trailing blanks, numbers by value.
bool SameValue(const Value& a, const Value& b) {
  if (a.IsNumber() && b.IsNumber()) return a.AsNumber() == b.AsNumber();
  if (a.IsString() && b.IsString()) {
    return TrimTrailingBlanks(a.AsString()) == TrimTrailingBlanks(b.AsString());
  }
  // Other types, and a number set against a text, are equal only when their printed forms are.
  return Repr(a) == Repr(b);
}

bool IsYear(const std::string& name) {
  return name.size() == 4 &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string Name(Store store) { return store == Store::kFiles ? "Files" : "Sqlite"; }
std::string Name(Scenario scenario) {
  return scenario == Scenario::kSelection ? "Selection" : "SettingsSet";
}

void PrepareDataSet(const std::string& root, Store store, Scenario scenario) {
  host::WriteDemoDataSet(root, {.sql = store == Store::kSqlite});
  // A settings set runs on the untouched demo. A selection gets a data set with gaps, so that it
  // has tables and columns to make during the run.
  if (scenario != Scenario::kSelection) return;
  fs::remove(root + "/2024/KONTRSPEC.dbf");
  if (store == Store::kFiles) {
    fs::remove_all(root + "/2024/Tabele");
    DropLastColumn(root + "/2024/FIRMA.dbf");
  } else {
    // FIRMA and USTAW are in the database here, so the gaps are made there: USTAW loses its rows
    // and FIRMA one column.
    Exec(root + "/firma.db", "DELETE FROM USTAW; ALTER TABLE FIRMA DROP COLUMN EDEKPODK");
  }
}

void CopyDataSet(const std::string& from, const std::string& to) {
  // Without an overwrite option the copy throws if a file of the same name is already at the
  // destination, so each copy needs a fresh place.
  fs::copy(from, to, fs::copy_options::recursive);
}

Outcome RunScenario(const std::string& root, Scenario scenario, host::Env* os,
                    const std::function<void(host::DataSetHost*)>& opened) {
  // Errors do not leave this function as exceptions of the kinds caught below: they end in
  // out.error, and whatever was journalled up to then is still handed back.
  Outcome out;
  std::unique_ptr<host::DataSetHost> h;
  auto fail = [&](Error e) { out.error = std::move(e); };
  try {
    // A lock left held by a failure is not waited for long.
    h = host::DataSetHost::Open(
        {.root = root, .year = 2024, .lock_wait = std::chrono::milliseconds(200), .os = os});
    // The callback gets the host once it is open and before the scenario starts, so it cannot see
    // the host while Open is still running.
    if (opened) opened(h.get());
    host::HostScope scope(*h);
    if (scenario == Scenario::kSelection) {
      ProvideApplicationGlobals(*h, {.month = 6});
      WYBIERZTAFIRME();
    } else {
      ApplicationSetup setup;
      setup.print_settings = false;
      ProvideApplicationGlobals(*h, setup);
      Value settings = h->globals().Get(kOUstawieniaFirmy);
      Send(settings, "wczytaj");
      // Changes journalled while the settings are loaded do not count. If loading left 3 entries,
      // the search for the confirmed write starts at index 3.
      const size_t loaded = h->changes().size();
      Send(settings, "zapisz", {Str("TERMIN_PL"), Int(14)});
      for (size_t i = loaded; i < h->changes().size(); ++i) {
        const host::Change& c = h->changes()[i];
        out.confirmed = out.confirmed || (EqualsIgnoreCase(c.table, "USTAW") &&
                                          EqualsIgnoreCase(c.column, "TERMIN_PL"));
      }
    }
    // Reached only when nothing above threw, so a run that was cut short keeps the outcome's
    // initial value.
    out.completed = true;
  } catch (const ErrorException& e) {
    fail(e.error());
  } catch (const Abandoned& a) {
    fail(a.error);
  } catch (const std::exception& e) {
    Error internal;
    internal.kind = ErrorKind::kInternal;
    internal.description = e.what();
    fail(internal);
  }
  // The host is null when Open itself threw; the journal and the reports then stay empty.
  if (h) {
    out.journal = h->changes();
    out.reports = h->reports();
    // The null tells the caller to drop its pointer, since the host is destroyed when this
    // function returns.
    if (opened) opened(nullptr);
  }
  return out;
}

ScratchDir::ScratchDir() {
  std::string pattern = (fs::is_directory("/dev/shm")       ? std::string("/dev/shm")
                         : std::getenv("TMPDIR") != nullptr ? std::string(std::getenv("TMPDIR"))
                                                            : std::string("/tmp")) +
                        "/firma-crash-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so from here on the pattern holds the
  // real path. On failure path_ stays empty and the destructor removes nothing.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a directory like " << pattern;
    return;
  }
  path_ = fs::weakly_canonical(pattern).string();
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The overload with an error code does not throw for a file system error, which a destructor
  // must not let out.
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

bool JournalWaitsForTheStore(const std::string& root, const std::string& scratch) {
  // The probe writes to a copy, so the caller's data set stays as it was.
  CopyDataSet(root, scratch);
  auto h = host::DataSetHost::Open({.root = scratch, .year = 2024});
  host::HostScope scope(*h);
  h->OTWORZZBIOR("KONTAB");
  EXPECT_TRUE(h->RECLOCK());
  // The column gets its own value back: what is probed is when the change appears in the journal,
  // not what it holds. True is returned if the journal is still empty before the record is
  // unlocked; the later expectation proves that the write was journalled at all.
  h->WriteColumn("KONTO", h->ReadColumn("KONTO"));
  const bool waits = h->changes().empty();
  h->RECUNLOCK();
  h->ZAMKNIJZBIOR();
  EXPECT_FALSE(h->changes().empty());
  h.reset();
  fs::remove_all(scratch);
  return waits;
}

std::string Describe(const host::Change& c) {
  // A structure change is described without a record number. A column write reads like "USTAW
  // record 3 TERMIN_PL: 7 -> 14".
  if (!c.structure.empty()) return c.table + " " + c.structure + " " + c.column;
  std::string out = c.table + " record " + std::to_string(c.record);
  if (c.appended) return out + " appended";
  return out + " " + c.column + ": " + Repr(c.old_value) + " -> " + Repr(c.new_value);
}

std::vector<size_t> FirstChanges(size_t done) {
  // The indexes of the first changes in the journal: 3 gives 0, 1, 2.
  std::vector<size_t> out(done);
  for (size_t i = 0; i < done; ++i) out[i] = i;
  return out;
}

::testing::AssertionResult ReadsWholeWithTheChanges(const std::string& root, Store store,
                                                    const std::vector<host::Change>& journal,
                                                    const std::vector<size_t>& claimed) {
  // Failures are gathered rather than returned one at a time, so a single result names everything
  // that is wrong. Only a data set that cannot be opened ends the check early.
  std::string failures;
  auto fail = [&](const std::string& what) { failures += "\n  " + what; };
  std::unique_ptr<host::Backend> files;
  std::unique_ptr<host::Backend> database;
  std::optional<Error> unopened = RunSilently([&] {
    files = host::dbf::NewDbfBackend({.root = root,
                                      .data_dir = root + "/2024",
                                      .lock_wait = std::chrono::milliseconds(0),
                                      .read_only = true});
  });
  if (unopened) return ::testing::AssertionFailure() << "the data set: " << unopened->Message();

  // Every table file of every year.
  std::vector<std::string> tables;
  for (const fs::directory_entry& year : fs::directory_iterator(root)) {
    if (!year.is_directory() || !IsYear(year.path().filename().string())) continue;
    for (const fs::path& dir : {year.path(), year.path() / "Tabele"}) {
      if (!fs::is_directory(dir)) continue;
      for (const fs::directory_entry& f : fs::directory_iterator(dir)) {
        std::string name = f.path().filename().string();
        // A name must be longer than the extension, so a file called just ".dbf" is passed over.
        if (name.size() > 4 && EqualsIgnoreCase(name.substr(name.size() - 4), ".dbf")) {
          tables.push_back((dir / name.substr(0, name.size() - 4)).string());
        }
      }
    }
  }
  // Directory iteration has no fixed order; sorting keeps the failure text the same from run to
  // run.
  std::sort(tables.begin(), tables.end());
  for (const std::string& table : tables) {
    std::optional<Error> e = RunSilently([&] {
      host::Opened opened = files->Open(table);
      // A table that does not open gives no cursor but an error; raising it lets RunSilently
      // return it like a read error.
      if (opened.cursor == nullptr) Raise(std::move(opened.absent));
      Dump(*opened.cursor);
    });
    if (e) fail(table.substr(root.size() + 1) + " does not read whole: " + e->Message());
  }

  if (store == Store::kSqlite) {
    const std::string path = root + "/firma.db";
    sqlite3* db = nullptr;
    std::vector<std::string> names;
    // Without the create flag a missing database is an error instead of a new empty one. Write
    // access lets SQLite roll back a journal that a cut run left behind.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      fail("firma.db cannot be opened: " + std::string(sqlite3_errmsg(db)));
    } else {
      sqlite3_stmt* st = nullptr;
      // A sound database gives the single row "ok"; otherwise there is a row for each problem
      // found, and they are joined into the message.
      sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
      std::string verdict;
      while (sqlite3_step(st) == SQLITE_ROW) {
        verdict += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      }
      if (sqlite3_finalize(st) != SQLITE_OK) verdict = sqlite3_errmsg(db);
      if (verdict != "ok") fail("firma.db is damaged: " + verdict);
      sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &st,
                         nullptr);
      while (sqlite3_step(st) == SQLITE_ROW) {
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
      }
      sqlite3_finalize(st);
    }
    // SQLite usually gives a handle even when opening fails, so it is closed on both paths, and
    // before the backend opens the same database.
    sqlite3_close(db);
    std::optional<Error> e = RunSilently([&] {
      database = host::NewSqliteBackend(
          {.database = path, .year = 2024, .lock_wait = std::chrono::milliseconds(0)});
    });
    if (e) fail("firma.db cannot be opened as a store: " + e->Message());
    for (const std::string& name : names) {
      if (database == nullptr) break;
      std::optional<Error> read = RunSilently([&] {
        host::Opened opened = database->Open(name);
        if (opened.cursor == nullptr) Raise(std::move(opened.absent));
        Dump(*opened.cursor);
      });
      if (read) fail("firma.db table " + name + " does not read whole: " + read->Message());
    }
  }

  // Every change reported done: the last value written to a column before the cut, or one
  // written after it, which may have reached the disk too.
  std::map<std::tuple<std::string, int64_t, std::string>, size_t> last;
  // The claimed indexes must be ascending and inside the journal: a later one replaces an earlier
  // one for the same cell. If 0 and 4 write the same column of one record, only 4 is kept. Names
  // are upper-cased because they are compared without regard to case.
  for (size_t i : claimed) {
    const host::Change& c = journal[i];
    if (c.structure.empty() && !c.appended) {
      last[{ToUpperAscii(c.table), c.record, ToUpperAscii(c.column)}] = i;
    }
  }
  for (size_t i : claimed) {
    const host::Change& c = journal[i];
    host::Backend* store_of = InSql(store, c.table) ? database.get() : files.get();
    if (store_of == nullptr) {
      fail(Describe(c) + ": its store cannot be opened");
      continue;
    }
    std::optional<Error> e = RunSilently([&] {
      std::unique_ptr<host::Cursor> cursor = store_of->Open(c.table).cursor;
      if (cursor == nullptr) {
        fail(Describe(c) + ": table " + c.table + " is not there");
        return;
      }
      if (!c.structure.empty()) {
        // A structure change that names no column asks only that the table opens.
        if (!c.column.empty() && cursor->ColumnIndex(c.column) < 0) {
          fail(Describe(c) + ": the column is not there");
        }
        return;
      }
      while (!cursor->Eof() && cursor->RecordNumber() != c.record) cursor->Skip();
      if (cursor->Eof()) {
        fail(Describe(c) + ": the record is not there");
        return;
      }
      // For an append the record's presence is enough; its values are checked through their own
      // column changes.
      if (c.appended) return;
      auto key = std::make_tuple(ToUpperAscii(c.table), c.record, ToUpperAscii(c.column));
      if (last[key] != i) return;  // a later write of the column is checked instead
      int column = cursor->ColumnIndex(c.column);
      if (column < 0) {
        fail(Describe(c) + ": the column is not there");
        return;
      }
      Value held = cursor->Get(column);
      bool found = SameValue(held, c.new_value);
      // The search runs over the whole journal, not just the claimed part. If claimed change 2
      // wrote 14 and unclaimed change 5 wrote 21 to the same cell, both 14 and 21 pass, while the
      // older 7 fails.
      for (size_t j = i + 1; !found && j < journal.size(); ++j) {
        const host::Change& later = journal[j];
        found = later.structure.empty() && !later.appended && later.record == c.record &&
                EqualsIgnoreCase(later.table, c.table) &&
                EqualsIgnoreCase(later.column, c.column) && SameValue(held, later.new_value);
      }
      if (!found) fail(Describe(c) + ": the column holds " + Repr(held));
    });
    if (e) fail(Describe(c) + ": " + e->Message());
  }
  if (failures.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << failures;
}

bool FullRuns() {
  // Only the exact value 1 turns full runs on; unset, empty or "true" leave them off.
  const char* full = std::getenv("FIRMA_DURABILITY_FULL");
  return full != nullptr && std::string(full) == "1";
}

std::vector<int> Sample(int points, int bound) {
  std::vector<int> out;
  // Points are numbered from 1. All are taken when they fit the bound, and zero points give an
  // empty list.
  if (FullRuns() || points <= bound) {
    for (int i = 1; i <= points; ++i) out.push_back(i);
    return out;
  }
  for (int i = 0; i < bound; ++i) {
    // Spreads the picks evenly from the first point to the last: 11 points with a bound of 4 give
    // 1, 4, 7, 11. The 64-bit product cannot overflow, and the max avoids dividing by zero when
    // the bound is 1, which takes point 1 alone.
    int point = 1 + int(int64_t(i) * (points - 1) / std::max(1, bound - 1));
    if (out.empty() || out.back() != point) out.push_back(point);
  }
  return out;
}

}  // namespace fl::testing
