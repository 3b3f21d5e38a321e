#include "cli/selection_run.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "cli/command_error.h"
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

// An error of opening names the directory the host was given. In a dry run that is the
// private copy, which the user never named and which is gone when the message is read.
Error NamingTheDataSet(Error error, const std::string& copy, const std::string& root) {
  for (std::string* text : {&error.table, &error.description, &error.detail}) {
    Replace(*text, copy, root);
  }
  return error;
}

// Makes the copy's configuration name the copy's own database. The configuration may name
// the database by a full path into the data set, which in the copy would still lead to the
// original. A database outside the data set (PostgreSQL) cannot be copied at all: a dry run
// there would write to the customer's data, so there is none.
void KeepTheCopyToItself(const std::string& root, const std::string& copy) {
  host::DataSetConfig config;
  try {
    config = host::ReadDataSetConfig(root);
  } catch (const ErrorException& e) {
    throw CommandError(ExitStatus::kUnusable, e.error());
  }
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
      out.scratch = ScratchDirectory::Make();
      run_root = (fs::path(out.scratch->path()) / "data").string();
      CopyTree(request.root, run_root);
      KeepTheCopyToItself(request.root, run_root);
    }
  }

  try {
    out.host = host::DataSetHost::Open({.root = run_root, .year = request.year});
  } catch (const ErrorException& e) {
    Error error = e.error();
    if (request.dry_run && !request.demo) {
      // The host names the directory in its canonical form.
      std::error_code ec;
      error = NamingTheDataSet(std::move(error), fs::weakly_canonical(run_root, ec).string(),
                               request.root);
      error = NamingTheDataSet(std::move(error), run_root, request.root);
    }
    throw CommandError(ExitStatus::kUnusable, error);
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
  return out;
}

}  // namespace fl::cli
