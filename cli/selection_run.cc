#include "cli/selection_run.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "cli/command_error.h"
#include "common/cp852.h"
#include "host/host_objects.h"
#include "host/real/demo_data_set.h"
#include "selection/application.h"
#include "selection/wybierz_ta_firme.h"

namespace fl::cli {

namespace fs = std::filesystem;

namespace {

void Replace(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Paths of the private copy of a dry run, each with the data set's path that the user should
// read instead: the copy is a directory the user never named, gone when the message is read.
// Longest first, so that the canonical copy is replaced before a prefix of it.
using PathMap = std::vector<std::pair<std::string, std::string>>;

void Rename(std::string& text, const PathMap& map) {
  for (const auto& [copy, root] : map) Replace(text, copy, root);
}

Error NamingTheDataSet(Error error, const PathMap& map) {
  for (std::string* text : {&error.table, &error.description, &error.detail}) Rename(*text, map);
  return error;
}

PathMap CopyPaths(const std::string& copy, const std::string& root) {
  std::error_code ec;
  std::string canonical_copy = fs::weakly_canonical(copy, ec).string();
  std::string canonical_root = fs::weakly_canonical(root, ec).string();
  PathMap map;
  // The host names paths in code page 852 and as the system gives them, canonical.
  for (const auto& [c, r] : {std::pair{canonical_copy, canonical_root}, {copy, root}}) {
    map.emplace_back(Utf8ToCp852(c), Utf8ToCp852(r));
    if (Utf8ToCp852(c) != c) map.emplace_back(c, r);
  }
  std::stable_sort(map.begin(), map.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return map;
}

// Takes what the host holds into the outcome, naming the data set where the copy stood.
void TakeFromHost(SelectionOutcome& out, const PathMap& map) {
  host::DataSetHost& h = *out.host;
  out.traces = h.TakeTraces();
  out.reports = h.TakeReports();
  out.notifications = h.TakeNotifications();
  out.events = h.TakeEvents();
  out.changes = h.TakeChanges();
  if (map.empty()) return;
  for (auto* lines : {&out.traces, &out.notifications, &out.events}) {
    for (std::string& line : *lines) Rename(line, map);
  }
  for (Error& report : out.reports) report = NamingTheDataSet(std::move(report), map);
  if (out.error) out.error = NamingTheDataSet(std::move(*out.error), map);
  for (host::Change& change : out.changes) {
    Rename(change.table, map);
    for (Value* v : {&change.old_value, &change.new_value}) {
      if (!v->IsString()) continue;
      std::string text = v->AsString();
      Rename(text, map);
      *v = Str(std::move(text));
    }
  }
  std::vector<std::pair<std::string, std::string>> renamed;
  for (const Globals::Entry& entry : h.globals().entries()) {
    if (!entry.value.IsString()) continue;
    std::string text = entry.value.AsString();
    Rename(text, map);
    if (text != entry.value.AsString()) renamed.emplace_back(entry.name, std::move(text));
  }
  for (auto& [name, text] : renamed) h.globals().Set(name, Str(std::move(text)));
}

// Makes the copy's configuration name the copy's own database. The configuration may name
// the database by a full path into the data set, which in the copy would still lead to the
// original. A database outside the data set (PostgreSQL) cannot be copied at all: a dry run
// there would write to the customer's data, so there is none.
// The configuration of the data set; one that cannot be read makes the data set unusable.
host::DataSetConfig ConfigOf(const std::string& root) {
  try {
    return host::ReadDataSetConfig(root);
  } catch (const ErrorException& e) {
    throw CommandError(ExitStatus::kUnusable, e.error());
  }
}

void KeepTheCopyToItself(const host::DataSetConfig& config, const std::string& root,
                         const std::string& copy) {
  switch (config.sql) {
    case host::DataSetConfig::Sql::kNone:
      return;
    case host::DataSetConfig::Sql::kPostgres:
      throw CommandError(ExitStatus::kUnusable,
                         "dry run: the data set " + root +
                             " keeps tables in a PostgreSQL database, of which no private copy "
                             "can be made; nothing was run");
    case host::DataSetConfig::Sql::kSqlite:
      break;
  }
  // The database lies inside the data set: the configuration has made sure of that.
  std::error_code ec;
  fs::path inside = fs::path(config.database).lexically_relative(fs::weakly_canonical(root, ec));
  std::ofstream conf(fs::path(copy) / "dataset.conf", std::ios::trunc);
  conf << "sql = sqlite " << inside.string() << "\n";
  if (!config.sql_tables.empty()) {
    conf << "sql_tables =";
    for (const std::string& table : config.sql_tables) conf << ' ' << table;
    conf << "\n";
  }
  conf.close();
  if (!conf) {
    throw CommandError(ExitStatus::kNotCompleted,
                       "cannot write the configuration of the copy " + copy + " of " + root);
  }
}

Error Internal(std::string description) {
  Error e;
  e.kind = ErrorKind::kInternal;
  e.operation = "WYBIERZTAFIRME";
  e.description = std::move(description);
  return e;
}

}  // namespace

SelectionOutcome RunSelection(const SelectionRequest& request) {
  SelectionOutcome out;
  out.dry_run = request.dry_run;
  out.demo = request.demo;
  std::string run_root;
  PathMap copy_paths;
  if (request.demo) {
    out.scratch = ScratchDirectory::Make();
    run_root = (fs::path(out.scratch->path()) / "demo").string();
    try {
      host::WriteDemoDataSet(run_root);
    } catch (const ErrorException& e) {
      throw CommandError(ExitStatus::kNotCompleted, e.error());
    }
    out.root = run_root;
  } else {
    out.root = request.root;
    std::error_code ec;
    if (request.root.empty() || !fs::is_directory(request.root, ec)) {
      throw CommandError(ExitStatus::kUnusable, "data set " + request.root + ": no such directory");
    }
    run_root = request.root;
    if (request.dry_run) {
      // Read before the copy: a configuration that cannot be read is the data set's fault,
      // not a failure to copy it.
      host::DataSetConfig config = ConfigOf(request.root);
      out.scratch = ScratchDirectory::Make();
      run_root = (fs::path(out.scratch->path()) / "data").string();
      CopyTree(request.root, run_root);
      KeepTheCopyToItself(config, request.root, run_root);
      copy_paths = CopyPaths(run_root, request.root);
    }
  }

  try {
    out.host = host::DataSetHost::Open({.root = run_root, .year = request.year});
  } catch (const ErrorException& e) {
    throw CommandError(ExitStatus::kUnusable, NamingTheDataSet(e.error(), copy_paths));
  }

  host::DataSetHost& host = *out.host;
  host::HostScope scope(host);
  // The caller's handler is the default one: an error that leaves the selection arrives here
  // as an exception and ends the run as not completed.
  try {
    ApplicationSetup setup;
    setup.month = request.month;
    setup.firma_id = request.firma_id;
    setup.default_warehouse = request.warehouse;
    setup.print_settings = request.print_settings;
    setup.window =
        host::MakeHeadlessWindow(1, [&host](std::string event) { host.RecordEvent(event); });
    ProvideApplicationGlobals(host, setup);
    Value quiet = Bool(request.quiet);
    WYBIERZTAFIRME(Args(&quiet, 1));
    out.completed = true;
  } catch (const ErrorException& e) {
    out.error = e.error();
  } catch (const Abandoned& a) {
    // Abandoned while no phase of the selection was running.
    out.error = a.error;
  } catch (const std::exception& e) {
    out.error = Internal(e.what());
  } catch (...) {
    out.error = Internal("an unknown exception left the selection");
  }
  TakeFromHost(out, copy_paths);
  return out;
}

}  // namespace fl::cli
