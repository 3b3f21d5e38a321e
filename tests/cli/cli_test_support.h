// Support for the tests of the firma program: private directories, running the program as a
// separate process, snapshots of a directory tree, and selections run in the test's own
// process to compare against.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firma/cli/json_output.h"
#include "firma/common/value.h"
#include "firma/host/columns.h"
#include "firma/host/real/data_set_host.h"
#include "firma/selection/application.h"
#include "firma/tests/support/test_helpers.h"

namespace fl::cli::testing {

using fl::testing::FileContents;
using fl::testing::TempDir;

struct FirmaRun {
  int status = -1;  // the exit status; a negative signal number when killed
  std::string out;
  std::string err;
  // The standard output as JSON; a failed expectation and null when it is not.
  Json Document() const;
  // The lines of the error stream.
  std::vector<std::string> ErrorLines() const;
};

struct RunOptions {
  std::string tmpdir{};  // TMPDIR of the run when given
  // FIRMA_DATA of the run; the run has none when not given, whatever the test's own is.
  std::optional<std::string> firma_data{};
  std::string stdout_path{};  // where standard output goes instead of a file of the run
  // The rest needs a process of its own (FirmaProcess).
  bool close_stdout = false;  // the program starts with standard output closed
  std::string cwd{};          // the program's working directory when given
  // Runs the program as this user and group instead of the test's (the test runs as root,
  // whom no permission stops).
  std::optional<uid_t> user{};
  // A program that has not ended by then is killed (a negative status): a hang fails.
  unsigned timeout_seconds = 120;
  // The largest size of a file the program may write, when given: a write past it fails with
  // "File too large", as one on a disk without room left fails.
  std::optional<size_t> file_size_limit{};
};

// The user nobody, for runs that a permission must stop.
constexpr uid_t kNobody = 65534;

// Runs the firma program's commands in the test's process (RunFirma, as main calls it) with
// the arguments (without the program name). TMPDIR is set for the run when `tmpdir` is given;
// options that need a process of their own are a failed expectation.
FirmaRun Firma(const std::vector<std::string>& args, const RunOptions& options = {});

// Starts the firma program as a separate process: for what only a process shows (the exit
// status the system sees, a closed standard output, another user, locks held by another
// process).
FirmaRun FirmaProcess(const std::vector<std::string>& args, const RunOptions& options = {});

// Every entry under root: kind, size, modification time in nanoseconds, mode and the
// contents of files.
using Snapshot = std::map<std::string, std::string>;
Snapshot TakeSnapshot(const std::string& root);

// A selection in the test's process on the real host, set up as `firma select` says it sets
// up its own.
std::unique_ptr<host::DataSetHost> SelectInProcess(const std::string& root,
                                                   std::optional<int64_t> year,
                                                   ApplicationSetup setup, bool quiet);

// Checks the JSON form of a value by the contract's mapping, naming `path` on failure.
void ExpectJsonValue(const Json& actual, const Value& expected, const std::string& path);

// The keys of a JSON object, in order.
std::vector<std::string> Keys(const Json& object);

// A column of the first record of a table, read through a fresh host.
Value StoredColumn(const std::string& root, std::string_view table, std::string_view column);

// Empties the DBF table at `path`: its header and columns stay, every record goes.
void EmptyDbf(const std::string& path);

// Writes an empty DBF table (dBase III, code page 852) with these columns at `path`.
void WriteEmptyDbf(const std::string& path, const std::vector<host::ColumnDef>& columns);

}  // namespace fl::cli::testing
