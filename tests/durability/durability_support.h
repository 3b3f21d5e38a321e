// The runs the power-loss and fault-injection tests make, and what they check afterwards.
//
// A run is a whole selection of a company, as a workstation makes it the first time (tables
// to create and restructure, repairs to write back, records to append), or a `settings set
// TERMIN_PL 14` as the command makes it, on the demo data set with its tables in files, or
// with its company, settings and warehouse tables in SQLite. Each run goes through the file
// layers it is given: an Env for the tables in files, and whatever VFS is SQLite's
// default then.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "firma/common/error.h"
#include "firma/host/real/data_set_host.h"
#include "firma/host/work_areas.h"

namespace fl::testing {

enum class Store { kFiles, kSqlite };
enum class Scenario { kSelection, kSettingsSet };
std::string Name(Store store);
std::string Name(Scenario scenario);
// As GoogleTest shows a test's parameters.
inline void PrintTo(Store store, std::ostream* os) { *os << Name(store); }
inline void PrintTo(Scenario scenario, std::ostream* os) { *os << Name(scenario); }

// The demo data set made ready for the scenario under `root` (which must not exist): for the
// selection, as nobody has selected the company yet, with the settings table of the year
// missing (in files, the Tabele directory too) and the company table lacking its last column.
void PrepareDataSet(const std::string& root, Store store, Scenario scenario);
// A copy of the data set at `from` under `to` (which must not exist).
void CopyDataSet(const std::string& from, const std::string& to);

struct Outcome {
  bool completed = false;             // no error left the run
  std::optional<Error> error;         // the one that did
  std::vector<Error> reports;         // what the selection reported
  std::vector<host::Change> journal;  // the host's changes at the end
  // settings set: zapisz returned and the journal holds its change, so the command confirms.
  bool confirmed = false;
};

// Runs the scenario on the data set at `root`; the tables in files go through `os` (nullptr:
// the system's). `opened` is called with the host as soon as it is open, and with nullptr
// just before it goes.
Outcome RunScenario(const std::string& root, Scenario scenario, host::Env* os,
                    const std::function<void(host::DataSetHost*)>& opened = {});

// Success when every table of the data set at `root` reads whole: every DBF file of its years
// (and their Tabele) opens and every record and memo of it reads, the SQLite database passes
// its integrity check and every row of every table reads. And when each change of `journal`
// that `claimed` names (by index) is in the tables: an appended record is there, a column
// written holds the value written or one the journal has written there after it, a table
// created or a column added is there.
::testing::AssertionResult ReadsWholeWithTheChanges(const std::string& root, Store store,
                                                    const std::vector<host::Change>& journal,
                                                    const std::vector<size_t>& claimed);
// The first `done` changes.
std::vector<size_t> FirstChanges(size_t done);

// A private directory for the many disks a test writes out and reads once: in memory where
// the system has a file system there (/dev/shm), so that checking them costs no disk; removed
// with all it holds when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whether the host's journal lists a write only once the store has accepted it (at the
// unlock), tried on a copy of the data set at `root` written under `scratch`: what lets the
// fault-injection runs hold every change the journal lists against the tables.
bool JournalWaitsForTheStore(const std::string& root, const std::string& scratch);

// "FIRMA record 1 FORMAT_FSZ: 250 -> 200", for messages.
std::string Describe(const host::Change& change);

// The number of runs a test makes of the `points` it could: all of them when the environment
// sets FIRMA_DURABILITY_FULL=1, else at most `bound`, spread evenly over them.
std::vector<int> Sample(int points, int bound);
bool FullRuns();

}  // namespace fl::testing
