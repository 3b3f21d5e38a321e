// `firma select` and `firma demo`: what they do once their options are parsed.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <ostream>
#include <string>

#include "firma/cli/command_edge.h"
#include "firma/cli/selection_run.h"

namespace fl::cli {

// The options of `firma select` as parsed; the Option pointers tell which were given.
struct SelectOptions {
  SelectionRequest request;
  std::string warehouse_utf8;
  bool json = false;
  bool no_print_settings = false;
  bool quiet = false;    // -q: nothing on standard output but what was asked for
  bool verbose = false;  // -v: the trace and a summary of the host's calls on standard error
  CLI::Option* year = nullptr;
  CLI::Option* month = nullptr;
  CLI::Option* data = nullptr;
  CLI::Option* root = nullptr;  // the data set given as a word
  CLI::Option* demo = nullptr;
  std::string root_word;
  int64_t year_value = 0;
  int64_t month_value = 0;
};

// Runs the selection of request.root (the data set as given, found by the caller, who has told
// `edge` of it), or of a demo, and prints its document or summary to `out`; the error line of
// a selection that did not complete goes to `err`. Returns the exit status. Throws
// CommandError when the options or the data set cannot be used; with json, `edge` prints the
// document of a failed run for whatever ends the run once its options are taken.
int Select(SelectOptions& o, CommandEdge& edge, std::ostream& out, std::ostream& err);

// Writes the demo data set into `dir` and notes where on `notes`. Throws CommandError.
int Demo(const std::string& dir, bool sql, const std::string& postgres, std::ostream& notes);

}  // namespace fl::cli
