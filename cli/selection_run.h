// One selection of a company as the host application runs it: on a data set on disk, read-only
// (a dry run: nothing of the data set is written, see DataSetOptions::read_only), or on a
// demo data set made for the run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firma/common/error.h"
#include "firma/host/real/data_set_host.h"
#include "firma/selection/selection_result.h"

namespace fl::cli {

// A private temporary directory of the run (mode 0700, under TMPDIR or /tmp), removed with
// everything in it when it goes.
class PrivateDirectory;

struct SelectionRequest {
  std::string root{};  // the data set; ignored with demo
  bool demo = false;   // a demo data set written into a private directory for this run
  // Run read-only: every write is reported and kept in memory, nothing of the data set (its
  // files, its database) is written, no lock is taken and nothing is copied.
  bool dry_run = false;
  std::optional<int64_t> year{};    // RokKsiegowy; the data set's last year when not given
  std::optional<int64_t> month{};   // MiesiacKsiegowy as given; this month when not given
  int64_t firma_id = 0;             // oApp:firma_id
  bool no_warehouse_check = false;  // lCicho: no warehouse check, no window refresh
  std::string warehouse{};          // cDomyslnyMagazyn, code page 852
  bool print_settings = true;       // MagDrukUstawieniaGlowne: an object, or nil
  // When given, the host's service calls are written into it (firma -v).
  host::CallLog* call_log = nullptr;
};

// What the run left behind. The host holds the globals, the objects and what its services
// received; it is kept until the outcome goes, and the demo's directory after it.
struct SelectionOutcome {
  SelectionOutcome();
  SelectionOutcome(SelectionOutcome&&) noexcept;
  SelectionOutcome& operator=(SelectionOutcome&&) noexcept;
  ~SelectionOutcome();
  // Lets go of the host, then of the demo's directory.
  void Close();

  std::unique_ptr<PrivateDirectory> scratch;  // the demo's directory, for a demo
  std::unique_ptr<host::DataSetHost> host;
  std::string root;      // the data set the user named (the demo's directory for a demo)
  bool demo = false;     // the data set was a demo made for the run, and is gone
  bool dry_run = false;  // the run was read-only: what it wrote is reported, not stored
  bool completed = false;
  std::optional<Error> error;  // what reached the caller's handler when not completed
  // What the host's services received and the changes to stored data (in a dry run: the
  // changes a real run would make), taken from the host after the selection (the host keeps
  // none of it afterwards). Every path in them names the data set itself.
  std::vector<std::string> traces;
  std::vector<Error> reports;
  // Errors of the host's operations that no report showed and that did not reach the caller:
  // those a silent step of the selection swallowed (host::Services::suppressed).
  std::vector<Error> suppressed;
  std::vector<std::string> notifications;
  std::vector<std::string> events;
  std::vector<host::Change> changes;
  // The records another user held, whose writes were skipped or waited for in vain (in a dry
  // run: would be) (host::DataSetHost::held).
  std::vector<host::HeldRecord> held;
  // The same, typed and in UTF-8, as the library gives it to embedding programs; taken from
  // the host before the lists above.
  SelectionResult result;
};

// Runs the selection. Throws CommandError naming the root when the data set cannot be opened,
// with the status of the error's kind while opening (StatusOf): unusable for no such
// directory, no such year, an invalid configuration; not completed for a database that cannot
// be reached, a module that cannot be loaded, a directory the system refuses to read. Throws
// CommandError (not completed) when the demo's directory cannot be made, and the demo
// writer's error, a run that did not complete, when it cannot be filled. An error of the
// selection itself is part of the outcome. Runs of different data sets may go on at once on
// different threads, each with its own host; a dry run takes no lock, so dry runs never wait for
// each other.
SelectionOutcome RunSelection(const SelectionRequest& request);

}  // namespace fl::cli
