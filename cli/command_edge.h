// The one error boundary of the firma program. Every command runs inside it, and whatever ends
// a command early leaves it here, translated once (FailureOf): as the exit status, the one
// line on standard error ("firma: ROOT: why") and, for a command asked for --json, the
// document of a failed run on standard output, so that a script need not read standard error.
// Nothing else in the program turns an exception into a status or a line. The places that
// catch for a reason of their own use the same translation: check's job, which turns what
// ends it into its row, and WhileOpening, which marks an error as one of opening the data set.
// A selection keeps the error that left it as its outcome's (RunSelection); the line of a
// selection that did not complete is the command's, as is any outcome that is no exception.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "firma/cli/command_error.h"
#include "firma/cli/json_output.h"
#include "firma/common/function_ref.h"

namespace fl::cli {

class CommandEdge {
 public:
  // `out` and `err` are the program's standard output and error.
  CommandEdge(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
  CommandEdge(const CommandEdge&) = delete;
  CommandEdge& operator=(const CommandEdge&) = delete;

  // From here on the command runs on the data set at `root` (UTF-8, as the user gave it): an
  // error of the library or the host and a fault of the program are named after it, and so
  // are the command's own errors when `own` says so.
  void OnDataSet(std::string root, OwnErrors own = OwnErrors::kAsThrown);
  // From here on a failure is printed as the document of a failed run too: its head, then
  // `middle`'s keys ("dry_run"), then the error. A command arms it once its command line has
  // been taken: an error of the command line itself prints no document.
  void PrintsDocument(Json middle = Json::object());

  // Runs the command and returns its status, or the status of what ended it early, having
  // printed that failure.
  int Run(FunctionRef<int()> command);

  // The failure an exception in flight is at this edge (FailureOf with the data set and the
  // naming given so far).
  CommandError Failure(std::exception_ptr in_flight) const;

  // Prints the one line "firma: MESSAGE" on `err` and returns `status`, for an outcome that
  // is no exception: a selection that did not complete, an output that cannot be written.
  static int Report(std::ostream& err, std::string_view message, ExitStatus status);

 private:
  std::ostream& out_;
  std::ostream& err_;
  std::optional<std::string> root_;
  OwnErrors own_ = OwnErrors::kAsThrown;
  std::optional<Json> document_;
};

}  // namespace fl::cli
