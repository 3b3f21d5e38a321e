// `firma check`: the read-only selection of many data sets in one run, each data set and year
// one row.
//
//   firma check ROOT... [--from FILE|-] [--find DIR] [--year YEAR|--all-years] [-j N]
//               [--format table|tsv|csv|jsonl|html] [--writes] [--output FILE]
//               [--timeout SECONDS]
//
// Every job (one data set and year, or the listing of a data set's years) runs in a process
// of its own, so that a crash or a hang in the library ends only that job: its row becomes
// a failure naming the signal or the time limit, and the batch goes on. Up to N jobs run at
// once; rows are collected in the order the data sets were given, years ascending, and the
// table prints them trouble first.
//
// Exit statuses: 0 every row completed without reports or suppressed errors; 1 a row failed,
// reported or had suppressed errors, or the output could not be written (an output file that
// cannot be opened is found before any data set is checked); 2 a usage error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "firma/cli/check_row.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace fl::cli {

struct CheckJob {
  size_t order = 0;               // the data set's place in the order given
  std::string root{};             // the data set as given
  std::optional<int64_t> year{};  // the year to check; the last year when not given
  bool list_years = false;        // list the data set's years instead of checking one
};

struct CheckJobResult {
  std::vector<int64_t> years{};   // the years a listing found
  std::optional<CheckRow> row{};  // the row checked, or the failure of a listing
};

// What runs in a job's process.
using CheckWorker = std::function<CheckJobResult(const CheckJob&)>;

struct CheckBatch {
  std::vector<std::string> roots{};  // without repeats
  std::optional<int64_t> year{};
  bool all_years = false;
  unsigned jobs = 1;                         // processes at once, at least 1
  std::chrono::milliseconds timeout{60000};  // a job running longer is killed
  bool progress = false;                     // a progress line on `err`
  CheckWorker worker{};                      // CheckDataSet when not given
};

// Checks one data set's year (or lists its years) in this process, with the read-only
// selection. Raises nothing: every failure is the row's.
CheckJobResult CheckDataSet(const CheckJob& job);

// The hidden option that makes the program a job's process where the system cannot copy one:
// `firma --check-worker JOB` checks the job (its JSON, in ASCII) and writes its result to the
// standard output, as a copied process writes it to its pipe. The program's main looks for it
// before anything else.
inline constexpr std::string_view kCheckWorkerOption = "--check-worker";
int RunCheckWorker(std::string_view job);

// Runs every job of the batch and returns the rows in the order of the roots, years
// ascending. Throws CommandError (not completed) when interrupted by SIGINT or SIGTERM, after
// ending every job it started, and when no process or pipe can be made.
std::vector<CheckRow> RunCheckBatch(const CheckBatch& batch, std::ostream& err);

// The command's options as parsed.
struct CheckOptions {
  std::vector<std::string> roots{};
  std::string from{};
  std::vector<std::string> find{};  // directories to find data sets below
  int64_t year_value = 0;
  bool all_years = false;
  unsigned jobs = 0;  // 0: the number of cores
  std::string format = "table";
  std::string output{};
  bool writes = false;  // the table lists planned writes under their row
  unsigned timeout_seconds = 60;
  // The program's own options and words, which the program sets before the command runs.
  bool quiet = false;                 // the table prints failed rows only
  bool verbose = false;               // the table lists every list of a row under it
  std::vector<std::string> words;     // the command line, without the program's name
  const CLI::Option* year = nullptr;  // given when its count is not 0
  const CLI::Option* from_option = nullptr;
  const CLI::Option* output_option = nullptr;
};

// Registers the command and its options on the program.
CLI::App* AddCheckCommand(CLI::App& app, CheckOptions& options);
// Runs the parsed command; returns the exit status, throws CommandError for a usage error
// or an output that cannot be opened.
int RunCheckCommand(const CheckOptions& options, std::ostream& out, std::ostream& err);

}  // namespace fl::cli
