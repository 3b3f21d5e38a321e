// Internal to the real host: the accounting years of a data set, as its directories and its
// database hold them, and the look at a year's directory that tells its company table apart.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "firma/host/backend.h"
#include "firma/host/env/env.h"
#include "firma/host/real/data_set_host.h"

namespace fl::host {

// The company table's file of a year directory.
extern const std::string kCompanyFile;

// The directory of the year under the root: "<root>/2024".
std::string YearDir(const std::string& root, int64_t year);

// Year directories: four digits. Where the company table is a file, each is a year when it
// holds a company table (one holding it twice, in names that differ only in letter case, is a
// year too: it is refused where it is used, and so never passed over for another year), and
// broken when it holds none; where the company table lives in the database `sql`, each is a
// year when the database holds its row, and broken when not, and a row without its directory is
// a broken year too: the year's file tables have nowhere to be. `root` is named in the errors
// as given.
AccountingYears YearsOf(const std::string& root, Backend* sql, bool company_in_sql);

// "no accounting year 2030 (years: 2023, 2024)"; without a year asked, the data set has none.
std::string NoYear(std::optional<int64_t> asked, const AccountingYears& years);

// Refuses, of kind argument naming `shown`, a year directory holding two company tables whose
// names differ only in letter case.
void RefuseAmbiguousCompanyTable(const std::string& shown, const std::string& root, int64_t year);

// An entry of a directory: its name and its path (the directory's, the system's, joined).
struct DirectoryEntry {
  std::string name;
  std::string path;
  // What it is, links followed; nothing when it is gone, or (`error`, when given, gets the
  // errno value) when the system cannot tell.
  std::optional<FileType> Type(int* error = nullptr) const;
};

// Calls `each` for every entry of the directory (a path of the system) until it answers false;
// raises, naming the directory, when it cannot be listed. A directory that cannot be read is
// never taken for an empty one: the year missed would be the one the user works in.
void ForEachEntry(const std::string& dir, const std::function<bool(const DirectoryEntry&)>& each);

}  // namespace fl::host
