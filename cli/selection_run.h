// One selection of a company as the host application runs it, on a data set on disk, on a
// private copy of one (a dry run), or on a demo data set made for the run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/scratch_directory.h"
#include "common/error.h"
#include "host/real/data_set_host.h"

namespace fl::cli {

struct SelectionRequest {
  std::string root{};              // the data set; ignored with demo
  bool demo = false;               // a demo data set written into a private directory for this run
  bool dry_run = false;            // run on a private copy of root; the data set is not touched
  std::optional<int64_t> year{};   // RokKsiegowy; the data set's last year when not given
  std::optional<int64_t> month{};  // MiesiacKsiegowy as given; this month when not given
  int64_t firma_id = 0;            // oApp:firma_id
  bool quiet = false;              // lCicho
  std::string warehouse{};         // cDomyslnyMagazyn, code page 852
  bool print_settings = true;      // MagDrukUstawieniaGlowne: an object, or nil
};

// What the run left behind. The host holds the globals, the objects and what its services
// received; it is kept until the outcome goes, and the private directory after it.
struct SelectionOutcome {
  std::unique_ptr<ScratchDirectory> scratch;  // the demo or the copy, when there is one
  std::unique_ptr<host::DataSetHost> host;
  std::string root;      // the data set the user named (the demo's directory for a demo)
  bool demo = false;     // the data set was a demo made for the run, and is gone
  bool dry_run = false;  // the run wrote only to a copy
  bool completed = false;
  std::optional<Error> error;  // what reached the caller's handler when not completed
  // What the host's services received and the changes to stored data, taken from the host
  // after the selection (the host keeps none of it afterwards). In a dry run every path of
  // the private copy in them, in the error and in the globals names the data set instead.
  std::vector<std::string> traces;
  std::vector<Error> reports;
  std::vector<std::string> notifications;
  std::vector<std::string> events;
  std::vector<host::Change> changes;
};

// Runs the selection. Throws CommandError with status unusable when the data set cannot be
// opened (no such directory, no such year, a configuration that cannot be read), and with
// status not completed when the private directory cannot be made or filled. An error of
// the selection itself is part of the outcome.
SelectionOutcome RunSelection(const SelectionRequest& request);

}  // namespace fl::cli
