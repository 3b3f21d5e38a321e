#include "firma/cli/select_command.h"

#include <algorithm>
#include <optional>
#include <sstream>

#include "firma/cli/command_edge.h"
#include "firma/cli/command_error.h"
#include "firma/cli/json_output.h"
#include "firma/cli/selection_report.h"
#include "firma/common/cp852.h"
#include "firma/host/real/demo_data_set.h"

namespace fl::cli {

namespace {

// -v: the trace lines of the run, then how often each of the host's services was called, in
// the order first called.
void WriteRunTrace(const std::vector<std::string>& traces, const host::CallLog& calls,
                   std::ostream& err) {
  err << "Trace (" << traces.size() << (traces.size() == 1 ? " line" : " lines") << "):\n";
  for (const std::string& line : traces) err << "  " << Cp852ToUtf8(line) << '\n';
  std::vector<std::pair<std::string, size_t>> counts;
  for (const std::string& entry : calls.entries()) {
    std::string name = Cp852ToUtf8(entry.substr(0, entry.find('(')));
    auto at = std::find_if(counts.begin(), counts.end(),
                           [&name](const auto& c) { return c.first == name; });
    if (at == counts.end()) {
      counts.emplace_back(name, 1);
    } else {
      ++at->second;
    }
  }
  size_t width = 0;
  for (const auto& [name, count] : counts) width = std::max(width, name.size());
  err << "Host calls (" << calls.entries().size() << "):\n";
  for (const auto& [name, count] : counts) {
    err << "  " << name << std::string(width - name.size(), ' ') << "  " << count << '\n';
  }
}

}  // namespace

int Select(SelectOptions& o, CommandEdge& edge, std::ostream& out, std::ostream& err) {
  SelectionRequest& r = o.request;
  if (o.year->count() > 0) r.year = o.year_value;
  if (o.month->count() > 0) r.month = o.month_value;
  r.print_settings = !o.no_print_settings;
  Cp852Conversion warehouse = ConvertUtf8ToCp852(o.warehouse_utf8);
  if (warehouse.misfit) {
    throw CommandError(ExitStatus::kUnusable,
                       "select: --warehouse: " + warehouse.misfit->Describe());
  }
  r.warehouse = std::move(warehouse.text);

  host::CallLog calls;
  if (o.verbose) r.call_log = &calls;
  if (o.json) {
    // A script reading the document learns of a failure from it, as of any other run.
    Json middle = Json::object();
    middle["dry_run"] = r.dry_run;
    edge.PrintsDocument(std::move(middle));
  }
  SelectionOutcome outcome = RunSelection(r);
  std::ostringstream text;
  if (o.json) {
    text << Dump(SelectionJson(outcome)) << '\n';
  } else if (!o.quiet) {
    WriteSummary(outcome, text);
  }
  if (o.verbose) WriteRunTrace(outcome.traces, calls, err);
  // The demo goes before anything is written: a reader that stops reading early ends the
  // program, and must not leave the demo's directory behind.
  bool completed = outcome.completed;
  std::optional<Error> error = outcome.error;
  std::string shown_root = outcome.root;
  outcome.Close();
  out << text.str();
  if (!completed) {
    return CommandEdge::Report(err,
                               shown_root + ": the selection did not complete: " +
                                   (error ? Cp852ToUtf8(error->Message()) : std::string()),
                               ExitStatus::kNotCompleted);
  }
  return int(ExitStatus::kCompleted);
}

int Demo(const std::string& dir, bool sql, const std::string& postgres, std::ostream& notes) {
  host::DemoDataSetOptions options;
  options.sql = sql;
  options.postgres = postgres;
  // A directory that is not empty is refused before anything is written (status 2); a place
  // the system refuses us is a demo that did not complete (1).
  WhileOpening(dir, [&] { host::WriteDemoDataSet(dir, options); });
  notes << "Demo data set written to " << dir << ": years";
  for (int64_t year : options.years) notes << ' ' << year;
  if (!postgres.empty()) {
    notes << "; the company, settings and warehouse tables on the PostgreSQL server";
  } else if (sql) {
    notes << "; the company, settings and warehouse tables in SQLite (firma.db)";
  }
  notes << '\n';
  return int(ExitStatus::kCompleted);
}

}  // namespace fl::cli
