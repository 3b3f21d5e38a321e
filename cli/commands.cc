#include "firma/cli/commands.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include "firma/cli/check_command.h"
#include "firma/cli/command_error.h"
#include "firma/cli/select_command.h"
#include "firma/cli/selection_report.h"
#include "firma/cli/selection_run.h"
#include "firma/cli/settings_commands.h"
#include "firma/common/cp852.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/version.h"

namespace fl::cli {

namespace {

struct SettingsOptions {
  SettingsRequest request;
  CLI::Option* year = nullptr;
  int64_t year_value = 0;
  std::string name;
  std::string value;
};

void AddDataSetOptions(CLI::App& command, SettingsOptions& o) {
  command.add_option("--data", o.request.root, "The data set: its directory (KatalogKorzenia)")
      ->required();
  o.year = command.add_option("--year", o.year_value,
                              "The accounting year (default: the last year of the data set)");
  command.add_flag("--json", o.request.json, "Print one JSON object");
}

int Report(std::ostream& err, std::string_view message, ExitStatus status) {
  err << "firma: " << message << '\n';
  return int(status);
}

}  // namespace

int RunFirma(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{
      "Selects a company in a data set as the accounting application does, reads and writes "
      "its settings, and writes a demo data set.",
      "firma"};
  app.set_version_flag("--version", std::string("firma ") + FIRMA_VERSION);
  app.require_subcommand(1);

  SelectOptions sel;
  CLI::App* select = app.add_subcommand("select", "Run one selection of the company of a year");
  sel.data = select->add_option("--data", sel.request.root,
                                "The data set: its directory (KatalogKorzenia)");
  sel.demo =
      select->add_flag("--demo", sel.request.demo, "Run on a demo data set made for this run");
  sel.data->excludes(sel.demo);
  sel.year = select->add_option("--year", sel.year_value,
                                "RokKsiegowy (default: the last year of the data set)");
  sel.month = select->add_option(
      "--month", sel.month_value,
      "MiesiacKsiegowy, passed as given: the selection clamps it (default: this month)");
  select->add_option("--firma-id", sel.request.firma_id, "oApp:firma_id (default 0)");
  select->add_flag("--quiet", sel.request.no_warehouse_check,
                   "lCicho: no warehouse check, no window refresh");
  select->add_option("--warehouse", sel.warehouse_utf8, "cDomyslnyMagazyn (default empty)");
  select->add_flag("--no-print-settings", sel.no_print_settings,
                   "MagDrukUstawieniaGlowne nil instead of a print-settings object");
  select->add_flag("--json", sel.json, "Print one JSON object instead of a summary");
  select->add_flag("--dry-run", sel.request.dry_run,
                   "Report what the selection would write, writing nothing and taking no "
                   "lock; the data set is read in place");

  std::string demo_dir;
  bool demo_sql = false;
  CLI::App* demo = app.add_subcommand("demo", "Write a demo data set into an empty directory");
  demo->add_option("DIR", demo_dir, "A new or empty directory")->required();
  std::string demo_postgres;
  CLI::Option* sql_flag = demo->add_flag(
      "--sql", demo_sql, "Keep the company, settings and warehouse tables in SQLite");
  demo->add_option("--postgres", demo_postgres,
                   "Keep them on this PostgreSQL server instead (a libpq connection string "
                   "without password; the password comes from PGPASSWORD or ~/.pgpass)")
      ->excludes(sql_flag);

  CLI::App* settings =
      app.add_subcommand("settings", "List, read or write the company settings (table USTAW)");
  settings->require_subcommand(1);
  SettingsOptions list_o, get_o, set_o;
  CLI::App* list = settings->add_subcommand("list", "Every setting, in column order");
  AddDataSetOptions(*list, list_o);
  CLI::App* get = settings->add_subcommand("get", "The value of one setting");
  get->add_option("NAME", get_o.name, "The setting (a column of USTAW, exact spelling)")
      ->required();
  AddDataSetOptions(*get, get_o);
  CLI::App* set = settings->add_subcommand("set", "Save one setting");
  set->add_option("NAME", set_o.name, "The setting (a column of USTAW, exact spelling)")
      ->required();
  set->add_option("VALUE", set_o.value,
                  "The value, in the column's kind: text, number, T/F, YYYY-MM-DD "
                  "(after -- when it begins with - and is not a number)")
      ->required();
  AddDataSetOptions(*set, set_o);

  CheckOptions check_o;
  CLI::App* check = AddCheckCommand(app, check_o);

  // A word where a command belongs would otherwise be reported as a missing command.
  for (CLI::App* level : {&app, settings}) {
    int at = level == &app ? 1 : 2;
    if (argc <= at || argv[at][0] == '-') break;
    if (level == settings && std::string_view(argv[1]) != "settings") break;
    std::string word = argv[at];
    bool known = false;
    for (const CLI::App* command : level->get_subcommands({}))
      known = known || command->get_name() == word;
    if (!known) {
      std::string names;
      for (const CLI::App* command : level->get_subcommands({})) {
        names += (names.empty() ? "" : ", ") + command->get_name();
      }
      return Report(err, "unknown command " + word + " (commands: " + names + ")",
                    ExitStatus::kUnusable);
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {  // --help, --version
      int status = app.exit(e, out, err);
      out.flush();
      if (!out) return Report(err, "standard output: cannot be written", ExitStatus::kNotCompleted);
      return status;
    }
    std::string message = e.what();
    return Report(err, message + " (see --help)", ExitStatus::kUnusable);
  }

  try {
    int status = 0;
    if (select->parsed()) {
      status = Select(sel, out, err);
    } else if (demo->parsed()) {
      status = Demo(demo_dir, demo_sql, demo_postgres, out);
    } else if (check->parsed()) {
      status = RunCheckCommand(check_o, out, err);
    } else {
      SettingsOptions& o = list->parsed() ? list_o : get->parsed() ? get_o : set_o;
      if (o.year->count() > 0) o.request.year = o.year_value;
      if (list->parsed()) ListSettings(o.request, out);
      if (get->parsed()) GetSetting(o.request, o.name, out);
      if (set->parsed()) SetSetting(o.request, o.name, o.value, out);
    }
    // Output that could not be written is a command that did not complete.
    out.flush();
    if (!out) return Report(err, "standard output: cannot be written", ExitStatus::kNotCompleted);
    return status;
  } catch (const CommandError& e) {
    out.flush();
    return Report(err, e.what(), e.status());
  } catch (const ErrorException& e) {
    return Report(err, Cp852ToUtf8(e.error().Message()), ExitStatus::kNotCompleted);
  } catch (const Abandoned& a) {
    return Report(err, Cp852ToUtf8(a.error.Message()), ExitStatus::kNotCompleted);
  } catch (const std::exception& e) {
    return Report(err, std::string("internal error: ") + e.what(), ExitStatus::kNotCompleted);
  } catch (...) {
    return Report(err, "internal error: an unknown exception", ExitStatus::kNotCompleted);
  }
}

}  // namespace fl::cli
