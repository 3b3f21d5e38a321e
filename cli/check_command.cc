// `firma check`. The map of this file: the job of one data set in its own process
// (CheckDataSet and the child's side of the pipe), the batch that starts, watches, times out
// and collects the jobs, the progress line, and the command's options and output.
#include "firma/cli/check_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "firma/cli/check_find.h"
#include "firma/cli/check_output.h"
#include "firma/cli/command_error.h"
#include "firma/cli/help.h"
#include "firma/cli/usage_errors.h"
#include "firma/common/cp852.h"
#include "firma/host/env/env.h"
#include "firma/host/paths/system_names.h"
#include "firma/version.h"

namespace fl::cli {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The steady clock does not follow changes of the system time, so a row's seconds cannot come out
// negative or jump.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// `error`, when given, is what kept the data set from being checked: a damaged table (a small
// table of the database, which is looked at when it is opened) is one the row names too.
CheckJobResult Failed(const CheckJob& job, std::optional<int64_t> year, std::string why,
                      Clock::time_point start, const Error* error = nullptr) {
  CheckJobResult result;
  result.row = FailedRow(job.root, year, std::move(why));
  result.row->seconds = SecondsSince(start);
  if (error != nullptr && (error->kind == ErrorKind::kCorrupt || error->kind == ErrorKind::kIo) &&
      error->operation != "data set" && !error->table.empty()) {
    result.row->unreadable.push_back(Cp852ToUtf8(error->table));
  }
  return result;
}

}  // namespace

CheckJobResult CheckDataSet(const CheckJob& job) {
  Clock::time_point start = Clock::now();
  host::FileInfo info;
  const int err = job.root.empty() ? ENOENT
                                   : host::Env::Default().StatAt(host::Handle::kWorkingDirectory,
                                                                 job.root, true, &info);
  // A row's failure is the line `firma select` would give, without "firma: ".
  if (err != 0) return Failed(job, job.year, job.root + ": no such directory", start);
  if (info.type != host::FileType::kDirectory) {
    return Failed(job, job.year, job.root + ": not a directory", start);
  }
  std::optional<int64_t> year = job.year;
  try {
    // Listing the years reads the configuration and, where the company table lives in a
    // database, asks its server: a server that is down is this data set's failure.
    host::AccountingYears years = host::DataSetAccountingYears(job.root);
    if (job.list_years || !year) {
      std::optional<int64_t> last = years.Last();
      if (!last) return Failed(job, year, job.root + ": no accounting year (years: none)", start);
      if (job.list_years) {
        // A broken year is a row of its own, failed.
        std::vector<int64_t> every = years.years;
        every.insert(every.end(), years.broken.begin(), years.broken.end());
        std::sort(every.begin(), every.end());
        return {.years = every};
      }
      year = last;
    }
    if (years.IsBroken(*year)) {
      return Failed(job, year,
                    job.root + ": the accounting year " + std::to_string(*year) + " " +
                        years.Lack(*year) + " (years: " + years.Listed() + ")",
                    start);
    }
    SelectionRequest request;
    request.root = job.root;
    request.dry_run = true;
    request.year = year;
    SelectionOutcome outcome = RunSelection(request);
    CheckJobResult result;
    result.row = RowOfOutcome(job.root, outcome);
    // The selection skips in silence some tables it cannot read; the office must see them.
    if (outcome.host) AddTableFindings(*result.row, outcome.host->CheckTables());
    if (!result.row->year) result.row->year = year;
    result.row->seconds = SecondsSince(start);
    return result;
  } catch (...) {
    // The job is the edge of its own process: whatever ends it is its row's failure, the line
    // `firma select` would give for it.
    CommandError failure = FailureOf(std::current_exception(), job.root);
    return Failed(job, year, failure.what(), start, &failure.error());
  }
}

namespace {

Json ResultJson(const CheckJobResult& result) {
  Json out = Json::object();
  if (result.row) {
    out["row"] = RowMessage(*result.row);
  } else {
    out["years"] = result.years;
  }
  return out;
}

// The job's process: runs the worker and writes its result as one JSON line; its exit status.
// The Env ends the process with it, so nothing of the parent (buffered output, exit handlers)
// runs twice.
int RunChild(const CheckWorker& worker, const CheckJob& job, host::Handle output) {
  CheckJobResult result;
  try {
    result = worker(job);
  } catch (...) {
    // The edge of the job's process: what ends the worker is the row's failure, as the
    // program's edge would say it (the row names the data set itself).
    result.row = FailedRow(job.root, job.year, FailureOf(std::current_exception(), "").what());
  }
  std::string line;
  try {
    line = Dump(ResultJson(result)) + "\n";
  } catch (...) {
    // Not even the result can be written: the parent reports the exit status as the row's.
    return 3;
  }
  // A result cut short is the parent's to tell: it reads no line.
  (void)host::WriteAll(host::Env::Default(), output, line);
  return 0;
}

// The job as the program started again reads it: JSON whose every character is ASCII, so that
// no code page of a command line changes a letter of its path.
std::string JobArgument(const CheckJob& job) {
  Json out = Json::object();
  out["order"] = job.order;
  out["root"] = job.root;
  if (job.year) out["year"] = *job.year;
  out["list_years"] = job.list_years;
  return out.dump(-1, ' ', true);
}

struct Running {
  int64_t pid = -1;
  host::Handle fd = host::Handle::kNone;
  CheckJob job;
  Clock::time_point start;
  std::string data;
  bool eof = false;
};

// Why a job's process gave no result, from how it ended.
std::string Ended(const host::ProcessEnd& end) {
  if (end.signalled) {
    return "the check ended by signal " + std::to_string(end.code) + " (" +
           (end.signal_name.empty() ? "unknown" : end.signal_name) + ") before it gave a result";
  }
  return "the check ended with status " + std::to_string(end.code) + " before it gave a result";
}

// Minutes and seconds, rounded to the nearest second: 125.4 gives 2:05. Hours are not split off,
// so 3700 gives 61:40.
std::string Clock2(double seconds) {
  long s = long(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

class Batch {
 public:
  Batch(const CheckBatch& batch, std::ostream& err)
      : batch_(batch),
        err_(err),
        worker_(batch.worker ? batch.worker : CheckDataSet),
        env_(host::Env::Default()) {}

  std::vector<CheckRow> Run() {
    for (size_t i = 0; i < batch_.roots.size(); ++i) {
      pending_.push_back({.order = i,
                          .root = batch_.roots[i],
                          .year = batch_.year,
                          .list_years = batch_.all_years});
    }
    total_ = pending_.size();
    started_ = Clock::now();
    host::InterruptScope interrupts(env_);
    while (!pending_.empty() || !running_.empty()) {
      if (env_.Interrupted()) Interrupt();
      while (!pending_.empty() && running_.size() < std::max(1u, batch_.jobs)) {
        Start(pending_.front());
        pending_.pop_front();
      }
      Wait();
      Progress(false);
    }
    Progress(true);
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CheckRow> rows;
    for (auto& [key, row] : rows_) rows.push_back(std::move(row));
    return rows;
  }

 private:
  void Start(const CheckJob& job) {
    std::cout.flush();
    std::cerr.flush();
    err_.flush();
    host::WorkerProcess worker;
    // Where the system cannot copy this process, the program is started again as the job's
    // process; only the program's own check can run there.
    std::vector<std::string> arguments;
    if (!batch_.worker) arguments = {std::string(kCheckWorkerOption), JobArgument(job)};
    const int err = env_.StartWorker({.run =
                                          [&](host::Handle output) {
                                            for (const Running& r : running_)
                                              (void)env_.Close(r.fd);
                                            return RunChild(worker_, job, output);
                                          },
                                      .arguments = std::move(arguments)},
                                     &worker);
    if (err != 0) {
      Abort("check: cannot start a process for " + job.root + ": " + std::strerror(err));
    }
    running_.push_back({.pid = worker.id,
                        .fd = worker.output,
                        .job = job,
                        .start = Clock::now(),
                        .data = {},
                        .eof = false});
  }

  // Reads what the running jobs wrote, collects those that ended and kills those past the
  // time limit; returns after the first such event or a second at most.
  void Wait() {
    Clock::time_point now = Clock::now();
    Clock::time_point wake = now + std::chrono::seconds(1);
    std::vector<host::Handle> pipes;
    bool waiting_for_exit = false;
    for (const Running& r : running_) {
      wake = std::min(wake, r.start + batch_.timeout);
      if (r.eof) {
        waiting_for_exit = true;
      } else {
        pipes.push_back(r.fd);
      }
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now);
    // A job whose output ended is exiting: its end is looked for again within a millisecond,
    // so that a batch of quick checks does not wait on the poll.
    if (waiting_for_exit) ms = std::min(ms, std::chrono::milliseconds(1));
    (void)env_.WaitForOutput(pipes, std::max(ms, std::chrono::milliseconds(0)));
    for (Running& r : running_) {
      if (!r.eof) Read(r);
    }
    for (size_t i = 0; i < running_.size();) {
      Running& r = running_[i];
      std::optional<host::ProcessEnd> end;
      if (r.eof) (void)env_.WaitProcess(r.pid, std::chrono::milliseconds(0), &end);
      if (end) {
        Finish(r, *end);
      } else if (Clock::now() >= r.start + batch_.timeout) {
        (void)env_.Kill(r.pid);
        (void)env_.WaitProcess(r.pid, std::chrono::milliseconds::max(), &end);
        long long seconds =
            std::chrono::duration_cast<std::chrono::seconds>(batch_.timeout).count();
        Fail(r,
             "the check did not finish within " + std::to_string(seconds) + " s and was stopped");
      } else {
        ++i;
        continue;
      }
      Remove(i);
    }
  }

  void Read(Running& r) {
    char buffer[65536];
    while (true) {
      size_t n = 0;
      const int err = env_.Read(r.fd, buffer, sizeof buffer, &n);
      if (err == 0 && n > 0) {
        r.data.append(buffer, n);
        continue;
      }
      if (err == EINTR) continue;
      if (err == 0) r.eof = true;
      return;
    }
  }

  void Finish(Running& r, const host::ProcessEnd& end) {
    if (end.signalled || end.code != 0) return Fail(r, Ended(end));
    CheckJobResult result;
    try {
      Json json = Json::parse(r.data);
      if (json.contains("row")) {
        result.row = RowFromJson(json.at("row"));
        result.row->root = r.job.root;
      } else {
        result.years = json.at("years").get<std::vector<int64_t>>();
      }
    } catch (const Json::exception&) {
      // A line cut short or not of this program's making: the job's output, not a fault here.
      return Fail(r, "the check gave no result it could read");
    }
    if (result.row) return Add(r.job, std::move(*result.row));
    for (int64_t year : result.years) {
      pending_.push_back({.order = r.job.order, .root = r.job.root, .year = year});
    }
    // The listing was a job of its own; the years take its place in the count.
    total_ += result.years.size();
    --total_;
  }

  // For jobs that gave no usable result, so the time is the parent's own measure, from just after
  // the fork. A listing job that fails this way has no year to name.
  void Fail(const Running& r, std::string why) {
    CheckRow row = FailedRow(r.job.root, r.job.year, std::move(why));
    row.seconds = SecondsSince(r.start);
    Add(r.job, std::move(row));
  }

  void Add(const CheckJob& job, CheckRow row) {
    failed_ += !row.completed;
    ++done_;
    // Read before the row is moved from. A row without a year sorts ahead of those with one.
    int64_t year = row.year.value_or(INT64_MIN);
    rows_.push_back({{job.order, year}, std::move(row)});
  }

  void Remove(size_t i) {
    (void)env_.Close(running_[i].fd);
    running_.erase(running_.begin() + long(i));
  }

  void EndAll() {
    for (Running& r : running_) (void)env_.Kill(r.pid);
    while (!running_.empty()) {
      std::optional<host::ProcessEnd> end;
      (void)env_.WaitProcess(running_.back().pid, std::chrono::milliseconds::max(), &end);
      Remove(running_.size() - 1);
    }
  }

  // For trouble that concerns the batch and not one data set. The rows collected so far are lost
  // with the exception, and no child is left running.
  [[noreturn]] void Abort(std::string message) {
    EndAll();
    throw CommandError(ExitStatus::kNotCompleted, std::move(message));
  }

  [[noreturn]] void Interrupt() {
    // Wipes the progress line first, so that the error message starts on an empty one.
    Progress(true);
    Abort("check: interrupted; " + std::to_string(done_) + " of " + std::to_string(total_) +
          " checked, nothing printed");
  }

  // One line, rewritten in place: done/total, failures, elapsed and an estimate.
  void Progress(bool last) {
    if (!batch_.progress) return;
    if (last) {
      // Back to the line's start, then erase to its end; the cursor stays there for whatever is
      // printed next.
      err_ << "\r\033[K" << std::flush;
      return;
    }
    double elapsed = SecondsSince(started_);
    err_ << "\rchecked " << done_ << '/' << total_ << ", " << failed_ << " failed, "
         << Clock2(elapsed) << " elapsed";
    // The estimate takes the average wall time per finished row, which already reflects the
    // parallel jobs: 10 of 40 done after 20 s gives 20 / 10 * 30 = 60, shown as 1:00. With nothing
    // done there is no average to divide by.
    if (done_ > 0 && done_ < total_) {
      err_ << ", about " << Clock2(elapsed / double(done_) * double(total_ - done_)) << " left";
    }
    // Erases what remains of a longer previous line.
    err_ << "\033[K" << std::flush;
  }

  const CheckBatch& batch_;
  std::ostream& err_;
  CheckWorker worker_;
  host::Env& env_;
  std::deque<CheckJob> pending_;
  std::vector<Running> running_;
  // Each row with its sort key, the data set's position and the year.
  std::vector<std::pair<std::pair<size_t, int64_t>, CheckRow>> rows_;
  Clock::time_point started_;
  size_t total_ = 0;
  size_t done_ = 0;
  size_t failed_ = 0;
};

}  // namespace

int RunCheckWorker(std::string_view argument) {
  CheckJob job;
  try {
    Json json = Json::parse(argument);
    job.order = json.at("order").get<size_t>();
    job.root = json.at("root").get<std::string>();
    if (json.contains("year")) job.year = json.at("year").get<int64_t>();
    job.list_years = json.at("list_years").get<bool>();
  } catch (const Json::exception&) {
    // Not a job of this program's making: the parent reads no result and reports the status.
    return 2;
  }
  return RunChild(CheckDataSet, job, host::Env::Default().Standard(host::StandardStream::kOutput));
}

// A failed check comes back as a row. A CommandError is thrown when a pipe or process cannot be
// made or the batch is interrupted. The signal handlers it replaces belong to the whole process,
// so two batches must not run at the same time.
std::vector<CheckRow> RunCheckBatch(const CheckBatch& batch, std::ostream& err) {
  return Batch(batch, err).Run();
}

CLI::App* AddCheckCommand(CLI::App& app, CheckOptions& o) {
  CLI::App* check = app.add_subcommand(
      "check", "check many data sets with a selection that writes nothing, one row each");
  const char* kDataSets = "Data sets";
  check->add_option("ROOT", o.roots, "the data sets' directories (KatalogKorzenia)")
      ->group(kDataSets);
  o.from_option = check
                      ->add_option("--from", o.from,
                                   "read more data sets from FILE, one a line; - reads standard "
                                   "input")
                      ->type_name("FILE")
                      ->group(kDataSets);
  check
      ->add_option("--find", o.find,
                   "check every data set at or below DIR (a directory holding a year directory "
                   "with FIRMA.dbf, or a dataset.conf), not looking inside a data set found nor "
                   "following symbolic links to directories; what cannot be read is skipped with "
                   "a line on standard error; may be given more than once")
      // One DIR each time: a word after it is a ROOT.
      ->allow_extra_args(false)
      ->type_name("DIR")
      ->group(kDataSets);
  CLI::Option* year = check
                          ->add_option("--year", o.year_value,
                                       "check this accounting year (RokKsiegowy); default: each "
                                       "data set's last year")
                          ->type_name("YEAR")
                          ->group(kDataSets);
  CheckWholeNumber(year, kMinYear, kMaxYear);
  CLI::Option* all =
      check->add_flag("--all-years", o.all_years, "check every year")->group(kDataSets);
  year->excludes(all);
  o.year = year;
  const char* kRunning = "Running";
  CheckWholeNumber(check
                       ->add_option("-j,--jobs", o.jobs,
                                    "check N data sets at once; default: the number of cores")
                       ->type_name("N")
                       ->group(kRunning),
                   1, 1024);
  CheckWholeNumber(check
                       ->add_option("--timeout", o.timeout_seconds,
                                    "stop the check of a data set and year after SECONDS and "
                                    "make it a failed row; default: 60")
                       ->type_name("SECONDS")
                       ->group(kRunning),
                   1, 86400);
  const char* kOutput = "Output";
  CheckOneOf(
      check->add_option("--format", o.format, "table, tsv, csv, jsonl or html; default: table")
          ->type_name("FORMAT")
          ->group(kOutput),
      {"table", "tsv", "csv", "jsonl", "html"});
  check
      ->add_flag("--writes", o.writes,
                 "list under each row of the table what a real run would write (-v lists every "
                 "report, table and write under its row)")
      ->group(kOutput);
  o.output_option =
      check->add_option("--output", o.output, "write the rows to FILE instead of standard output")
          ->type_name("FILE")
          ->group(kOutput);
  return check;
}

namespace {

// A root must be UTF-8 before anything is checked: code page 852 cannot name it, and it
// would reach the rows and messages as bytes no reader can show.
void RequireUtf8(const std::string& where, const std::string& root) {
  // The conversion is done only for its verdict. A valid character that code page 852 lacks passes
  // here; a stray byte such as 0xFF does not.
  std::optional<Cp852Misfit> misfit = ConvertUtf8ToCp852(root).misfit;
  if (misfit && misfit->kind == Cp852Misfit::Kind::kInvalidUtf8) {
    throw CommandError(ExitStatus::kUnusable, where + misfit->Describe());
  }
}

std::vector<std::string> RootsFrom(const std::string& from) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (from != "-") {
    file.open(from);
    if (!file) {
      throw CommandError(ExitStatus::kUnusable,
                         "check: --from " + from + ": cannot be read: " + std::strerror(errno));
    }
    in = &file;
  }
  std::vector<std::string> roots;
  std::string line;
  // Empty lines are counted too, so the number in a message matches the line an editor shows.
  for (int number = 1; std::getline(*in, line); ++number) {
    // A list with CRLF line ends would otherwise give names ending in a carriage return.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    RequireUtf8("check: --from " + from + " line " + std::to_string(number) + ": ", line);
    if (!line.empty()) roots.push_back(line);
  }
  // getline stops the same way at the end of the input and on a read error; only bad() tells them
  // apart, and a list cut short must not pass for a whole one.
  if (in->bad())
    throw CommandError(ExitStatus::kUnusable, "check: --from " + from + ": read error");
  return roots;
}

// The path with every link of its longest existing part resolved, and the rest as given,
// lexically normal: one key for every name of one directory, and for a missing one one key for
// the names that differ only in ".", ".." or links above it.
std::string WeaklyCanonical(const std::string& path) {
  host::Env& env = host::Env::Default();
  fs::path head = host::paths::PathOfName(path).lexically_normal();
  fs::path tail;
  while (!head.empty()) {
    std::string canonical;
    if (env.Canonical(host::paths::NarrowName(head), &canonical) == 0) {
      return host::paths::NarrowName(
          (host::paths::PathOfName(canonical) / tail).lexically_normal());
    }
    fs::path parent = head.parent_path();
    if (parent == head) break;
    tail = tail.empty() ? head.filename() : head.filename() / tail;
    head = parent;
  }
  return host::paths::NarrowName(host::paths::PathOfName(path).lexically_normal());
}

// The same directory named twice (a/ and ./a, a link to it) is checked once.
std::vector<std::string> WithoutRepeats(const std::vector<std::string>& roots, std::ostream& err) {
  std::map<std::string, std::string> seen;
  std::vector<std::string> out;
  for (const std::string& root : roots) {
    std::string key = WeaklyCanonical(root);
    auto [at, inserted] = seen.emplace(key, root);
    if (!inserted) {
      err << "firma: check: data set " << root << " given twice"
          << (at->second == root ? "" : " (as " + at->second + ")") << "; checked once\n";
      continue;
    }
    out.push_back(root);
  }
  return out;
}

// The data sets the command names: its ROOTs, those of --from and those --find finds, in that
// order. Throws CommandError (unusable) for a name that is not UTF-8, a list that cannot be
// read, a --find that finds none and for no data set at all.
std::vector<std::string> RootsToCheck(const CheckOptions& o, std::ostream& err) {
  std::vector<std::string> roots = o.roots;
  for (size_t i = 0; i < roots.size(); ++i) {
    RequireUtf8("check: ROOT " + std::to_string(i + 1) + ": ", roots[i]);
  }
  for (const std::string& dir : o.find) RequireUtf8("check: --find: ", dir);
  const bool from_given = o.from_option != nullptr && o.from_option->count() > 0;
  if (from_given) {
    std::vector<std::string> listed = RootsFrom(o.from);
    roots.insert(roots.end(), listed.begin(), listed.end());
  }
  for (const std::string& dir : o.find) {
    // A directory that holds no data set is a wrong directory far more often than an office
    // without clients.
    std::vector<std::string> found = FindDataSets(dir, err);
    if (found.empty()) {
      throw CommandError(ExitStatus::kUnusable, "check: --find " + dir + " finds no data set");
    }
    roots.insert(roots.end(), found.begin(), found.end());
  }
  if (roots.empty()) {
    // A list that was read but named nothing is not a list that was not given.
    if (from_given) {
      throw CommandError(ExitStatus::kUnusable, "check: --from " + o.from + " names no data set");
    }
    throw CommandError(ExitStatus::kUnusable,
                       "check: give the data sets as ROOT..., with --from FILE or with --find DIR");
  }
  return roots;
}

}  // namespace

int RunCheckCommand(const CheckOptions& o, std::ostream& out, std::ostream& err) {
  const std::time_t started = std::time(nullptr);
  std::vector<std::string> roots = RootsToCheck(o, err);
  CheckFormat format = CheckFormatNamed(o.format).value_or(CheckFormat::kTable);

  // The output is opened before any data set is checked: a batch of hundreds of data sets
  // must not run for nothing.
  std::ofstream file;
  if (o.output_option != nullptr && o.output_option->count() > 0) {
    file.open(o.output, std::ios::binary | std::ios::trunc);
    if (!file) {
      throw CommandError(
          ExitStatus::kNotCompleted,
          "check: --output " + o.output + ": cannot be written: " + std::strerror(errno));
    }
  }

  CheckBatch batch;
  batch.roots = WithoutRepeats(roots, err);
  if (o.year != nullptr && o.year->count() > 0) batch.year = o.year_value;
  batch.all_years = o.all_years;
  batch.jobs = o.jobs > 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
  batch.timeout = std::chrono::seconds(o.timeout_seconds);
  batch.progress = host::Env::Default().IsTerminal(host::StandardStream::kError);
  std::vector<CheckRow> rows = RunCheckBatch(batch, err);

  CheckPrintOptions print;
  print.table = {.width = HelpWidth(),
                 .failed_only = o.quiet,
                 .writes = o.writes || o.verbose,
                 .details = o.verbose};
  std::vector<std::string> words = {"firma"};
  words.insert(words.end(), o.words.begin(), o.words.end());
  print.run = {
      .when = WhenText(started), .version = FIRMA_VERSION, .command_line = ShellCommandLine(words)};
  std::ostream& target = file.is_open() ? static_cast<std::ostream&>(file) : out;
  WriteCheckRows(format, rows, target, print);
  target.flush();
  if (file.is_open()) {
    file.close();
    if (!file) {
      throw CommandError(ExitStatus::kNotCompleted,
                         "check: --output " + o.output + ": cannot be written");
    }
  }
  bool clean = std::all_of(rows.begin(), rows.end(), RowIsClean);
  return int(clean ? ExitStatus::kCompleted : ExitStatus::kNotCompleted);
}

}  // namespace fl::cli
