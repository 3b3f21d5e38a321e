#include "firma/cli/selection_run.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "firma/cli/command_error.h"
#include "firma/common/cp852.h"
#include "firma/host/env/env.h"
#include "firma/host/host_objects.h"
#include "firma/host/paths/system_names.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/selection/application.h"
#include "firma/selection/wybierz_ta_firme.h"

namespace fl::cli {

namespace fs = std::filesystem;

namespace {

// Takes what the host holds into the outcome.
void TakeFromHost(SelectionOutcome& out) {
  host::DataSetHost& h = *out.host;
  if (out.error) h.ReachedCaller(*out.error);
  out.suppressed = h.TakeSuppressed();
  out.traces = h.TakeTraces();
  out.reports = h.TakeReports();
  out.notifications = h.TakeNotifications();
  out.events = h.TakeEvents();
  out.changes = h.TakeChanges();
  out.held = h.TakeHeld();
}

// Gives an exception that carries no Error the same shape as the others, so that the reports need
// no special case for it.
Error Internal(std::string description) {
  Error e;
  e.kind = ErrorKind::kInternal;
  e.operation = "WYBIERZTAFIRME";
  e.description = std::move(description);
  return e;
}

}  // namespace

class PrivateDirectory {
 public:
  // Throws CommandError (not completed) naming the parent directory when none can be made.
  static std::unique_ptr<PrivateDirectory> Make() {
    host::Env& env = host::Env::Default();
    const std::string parent = env.TemporaryDirectory();
    std::string path;
    if (int err = env.MakeTemporaryDirectory(parent, "firma-", &path); err != 0) {
      throw CommandError(ExitStatus::kNotCompleted,
                         parent + ": cannot create a private directory: " + std::strerror(err),
                         ErrorKind::kIo);
    }
    return std::unique_ptr<PrivateDirectory>(new PrivateDirectory(path));
  }
  ~PrivateDirectory() { (void)host::RemoveTree(host::Env::Default(), path_); }
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;

  const std::string& path() const { return path_; }

 private:
  explicit PrivateDirectory(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// The special members are defined here, not in the header, because unique_ptr needs the complete
// PrivateDirectory to destroy it.
SelectionOutcome::SelectionOutcome() = default;
SelectionOutcome::SelectionOutcome(SelectionOutcome&&) noexcept = default;
SelectionOutcome& SelectionOutcome::operator=(SelectionOutcome&&) noexcept = default;
// The host goes before the demo's directory it reads.
SelectionOutcome::~SelectionOutcome() { Close(); }

// May be called early and again by the destructor, since resetting an empty pointer does nothing.
// The lists and flags stay readable afterwards, but the host's globals do not.
void SelectionOutcome::Close() {
  host.reset();
  scratch.reset();
}

namespace {

// The data set of the run, into out.root: the request's, or a demo written for the run into
// a private directory. A demo that cannot be written is a run that did not complete: it is the
// program's own, never the user's to mend, so its error is not one of opening.
void PlaceDataSet(const SelectionRequest& request, SelectionOutcome& out) {
  if (!request.demo) {
    out.root = request.root;
    return;
  }
  out.scratch = PrivateDirectory::Make();
  out.root = host::paths::NarrowName(host::paths::PathOfName(out.scratch->path()) / "demo");
  host::WriteDemoDataSet(out.root);
}

// Runs the selection on the installed host as the application does. The caller's handler is
// the default one: an error that leaves the selection arrives here as an exception and is the
// outcome's error, the run not completed. Whatever else leaves it is a fault, kept as an error
// of kind internal; the selection is the library's exported edge, and its outcome holds what
// the host received up to the fault.
void RunOnHost(const SelectionRequest& request, SelectionOutcome& out) {
  host::DataSetHost& host = *out.host;
  try {
    ApplicationSetup setup;
    setup.month = request.month;
    setup.firma_id = request.firma_id;
    setup.default_warehouse = request.warehouse;
    setup.print_settings = request.print_settings;
    setup.window =
        host::MakeHeadlessWindow(1, [&host](std::string event) { host.RecordEvent(event); });
    ProvideApplicationGlobals(host, setup);
    Value quiet = Bool(request.no_warehouse_check);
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
  out.result = ResultOf(host, out.error);
}

}  // namespace

SelectionOutcome RunSelection(const SelectionRequest& request) {
  SelectionOutcome out;
  out.dry_run = request.dry_run;
  out.demo = request.demo;
  PlaceDataSet(request, out);
  out.host = WhileOpening(out.root, [&] {
    return host::DataSetHost::Open({.root = out.root,
                                    .year = request.year,
                                    .read_only = request.dry_run,
                                    .call_log = request.call_log});
  });
  host::HostScope scope(*out.host);
  RunOnHost(request, out);
  TakeFromHost(out);
  return out;
}

}  // namespace fl::cli
