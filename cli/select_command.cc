#include "firma/cli/select_command.h"

#include <optional>
#include <sstream>

#include "firma/cli/command_error.h"
#include "firma/cli/json_output.h"
#include "firma/cli/selection_report.h"
#include "firma/common/cp852.h"
#include "firma/host/real/demo_data_set.h"

namespace fl::cli {

int Select(SelectOptions& o, std::ostream& out, std::ostream& err) {
  SelectionRequest& r = o.request;
  if (!r.demo && o.data->count() == 0) {
    throw CommandError(ExitStatus::kUnusable,
                       "select: give the data set with --data ROOT, or --demo");
  }
  if (o.year->count() > 0) r.year = o.year_value;
  if (o.month->count() > 0) r.month = o.month_value;
  r.print_settings = !o.no_print_settings;
  Cp852Conversion warehouse = ConvertUtf8ToCp852(o.warehouse_utf8);
  if (warehouse.misfit) {
    throw CommandError(ExitStatus::kUnusable, "--warehouse: " + warehouse.misfit->Describe());
  }
  r.warehouse = std::move(warehouse.text);

  SelectionOutcome outcome = RunSelection(r);
  std::ostringstream text;
  if (o.json) {
    text << Dump(SelectionJson(outcome)) << '\n';
  } else {
    WriteSummary(outcome, text);
  }
  // The demo goes before anything is written: a reader that stops reading early ends the
  // program, and must not leave the demo's directory behind.
  bool completed = outcome.completed;
  std::optional<Error> error = outcome.error;
  outcome.Close();
  out << text.str();
  if (!completed) {
    err << "firma: the selection did not complete: "
        << (error ? Cp852ToUtf8(error->Message()) : std::string()) << '\n';
    return int(ExitStatus::kNotCompleted);
  }
  return int(ExitStatus::kCompleted);
}

int Demo(const std::string& dir, bool sql, const std::string& postgres, std::ostream& out) {
  host::DemoDataSetOptions options;
  options.sql = sql;
  options.postgres = postgres;
  try {
    host::WriteDemoDataSet(dir, options);
  } catch (const ErrorException& e) {
    // A directory that is not empty is refused before anything is written.
    throw CommandError(
        e.error().kind == ErrorKind::kArgument ? ExitStatus::kUnusable : ExitStatus::kNotCompleted,
        e.error());
  }
  out << "Demo data set written to " << dir << ": years";
  for (int64_t year : options.years) out << ' ' << year;
  if (!postgres.empty()) {
    out << "; the company, settings and warehouse tables on the PostgreSQL server";
  } else if (sql) {
    out << "; the company, settings and warehouse tables in SQLite (firma.db)";
  }
  out << '\n';
  return int(ExitStatus::kCompleted);
}

}  // namespace fl::cli
