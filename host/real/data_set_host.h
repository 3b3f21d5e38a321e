// The real host of a company's data set: its tables in DBF files and, where the data set's
// configuration (dataset.conf in its root) says so, in an SQL database; the host's services
// backed by the data set's own tables. It is the host made of parts (host/composed_host.h)
// with the data set on disk as its data set (host/real/stored_data_set.h).
//
// A data set is a directory (KatalogKorzenia) with one subdirectory per accounting year named
// by the year (KatalogDanych).
//
// Thread safety: a host is used by one thread at a time. Two threads may each open a host of their
// own, on a data set of their own, and select at the same time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firma/host/composed_host.h"

namespace fl::host {

class Env;

struct DataSetOptions {
  std::string root{};             // the data set's directory
  std::optional<int64_t> year{};  // the accounting year; the last year of the data set if not
  std::chrono::milliseconds lock_wait{10000};  // the longest wait for another user's lock
  std::string log_file{};       // when set, trace lines and reports are appended to it
  std::optional<Date> today{};  // a fixed date instead of the clock
  // The clock whose local calendar date is today; the system clock when not given.
  std::function<std::chrono::system_clock::time_point()> clock{};
  // A structure update creates a missing company table of the year only when set: a year
  // without its company record is an error, never a blank company. Writers of a new data set
  // set it.
  bool create_company_table = false;
  // A run that changes nothing and keeps nobody waiting: no file or row of the data set is
  // written, and no lock is taken. Every write, append and structure update goes to the
  // change journal (changes()) and is kept in memory, where the later reads of the same host
  // see it, so that the library runs as it would on the data set itself. Tables are read
  // through the same paths, confined to the data set, as in a real run; nothing is copied and
  // no temporary space is used. A record another user holds is seen as held, through a test
  // that takes nothing: RECLOCK answers false, and FORCERECLOCK raises at once what it would
  // raise after its wait ("record N of table T is locked by another user"); each such record
  // is listed in held().
  bool read_only = false;
  // When given, the method calls on the host's service objects are written into it, for a
  // program that shows what a run asked of its host; the caller keeps it while the host lives.
  CallLog* call_log = nullptr;
  // The operating system's calls for the tables kept in files (host/env/env.h), for a program
  // that fails them on purpose; the running system's (with names in code page 852) when not
  // given. Not owned.
  Env* os = nullptr;
};

class StoredDataSet;

class DataSetHost final : public ComposedHost {
 public:
  // Opens the data set. Its own errors (operation "data set") name the root as given, or the
  // path under it they are about, as their table: kind not found when the root does not
  // exist or it holds no accounting year (or not the one asked for: "no accounting year 2030
  // (years: 2023, 2024)", "(years: none)", "(years: 2023; 2024 has no company table)"), and,
  // without a year asked, when the last year directory is broken (AccountingYears); kind argument
  // when the root is not a directory; kind io naming a directory of the data set that the system
  // refuses to read while looking for the last year; as ReadDataSetConfig for its configuration,
  // read first; and of kind not found naming the configuration's sql_tables line for a table it
  // lists but the database does not hold. The database's own errors are the store's.
  static std::unique_ptr<DataSetHost> Open(const DataSetOptions& options);

  // The system's paths of the root and the year's directory. The library sees them in code
  // page 852, in KatalogKorzenia and KatalogDanych.
  //
  // The application may change the accounting year in RokKsiegowy and KatalogDanych at any
  // time; the host follows them whenever a table is opened, a query run or a structure
  // updated (the year's directory must stay inside the data set), and data_dir() and year()
  // then answer the year last used.
  const std::string& root() const;
  const std::string& data_dir() const;
  int64_t year() const;
  // True when the host was opened read-only (DataSetOptions::read_only).
  bool read_only() const;
  // Every change made to stored data since the host was opened or the changes were last
  // taken, in order.
  const std::vector<Change>& changes() const;
  // The changes, leaving none: an application that runs for long takes them as it goes.
  std::vector<Change> TakeChanges();
  // Every record found held by another user since the host was opened or the list was last
  // taken, each table, record and operation once, in the order found: in a real run those
  // whose RECLOCK was refused (the write under it skipped) or whose FORCERECLOCK wait ran
  // out; in a read-only run those a real run would find so, tested without waiting.
  const std::vector<HeldRecord>& held() const;
  std::vector<HeldRecord> TakeHeld();

  // The accounting years of the data set, ascending: the year directories that have a company
  // table. Where the company table is a file, those holding FIRMA.dbf; where it lives in the
  // SQL database, those whose row it holds. Raises, naming it, for a directory that cannot be
  // read.
  std::vector<int64_t> Years();

  // Looks for damage in the tables of the accounting year, changing nothing and taking no
  // lock (Backend::CheckTable): every table this host has opened, queried or updated, every
  // DBF table of the year's directory and of its Tabele, and every table the data set keeps
  // in the SQL database (those sql_tables lists; without a list, those of the application's
  // definitions that the database holds). One error for each table that cannot be read, as
  // its store raises it but under the operation "check", each once, in the order found; a
  // directory of the year that cannot be listed is one too. A table that does not exist is
  // none.
  std::vector<Error> CheckTables();

 private:
  DataSetHost(std::unique_ptr<Globals> globals, std::unique_ptr<StoredDataSet> data_set,
              const DataSetOptions& options);
  // The data set the host is made with.
  StoredDataSet& stored();
  const StoredDataSet& stored() const;
};

// The years of a data set: its accounting years, and the broken ones. A year directory (four
// digits) that lacks its company table is broken (no FIRMA.dbf; where the company table lives
// in the SQL database, no row of the year there), and so is a company row of the database
// whose year has no directory. A broken year is never passed over for the year before it: the
// data set must be mended, or a year given.
struct AccountingYears {
  std::vector<int64_t> years;   // ascending
  std::vector<int64_t> broken;  // ascending
  // The broken years that are company rows of the database without their directory.
  std::vector<int64_t> without_directory;
  bool company_in_sql = false;  // the company table lives in the SQL database
  // What the broken year lacks: "has no company table", "has no company row" (in the
  // database), "has no directory"; "have" for several.
  std::string Lack(int64_t year, bool several = false) const;
  // For messages: "2023, 2024", "2023; 2024 has no company table", "none; 2024, 2025 have no
  // company row".
  std::string Listed() const;
  // The last year, broken or not; none when the data set has no year at all.
  std::optional<int64_t> Last() const;
  bool IsBroken(int64_t year) const;
};

// The year directories of the data set at `root`, without opening it as a host. Raises as
// DataSetHost::Years, and as ReadDataSetConfig.
AccountingYears DataSetAccountingYears(const std::string& root);
// Its accounting years (DataSetAccountingYears(root).years).
std::vector<int64_t> DataSetYears(const std::string& root);

}  // namespace fl::host
