/*
 * Runs a command and turns whatever it throws into one printed line and an exit status. OnDataSet
 * and PrintsDocument, called while the command runs, settle how a later failure is named and
 * whether it is also printed as a document.
 */
#include "firma/cli/command_edge.h"

#include <utility>

namespace fl::cli {

void CommandEdge::OnDataSet(std::string root, OwnErrors own) {
  root_ = std::move(root);
  own_ = own;
}

void CommandEdge::PrintsDocument(Json middle) { document_ = std::move(middle); }

int CommandEdge::Run(FunctionRef<int()> command) {
  std::optional<CommandError> failure;
  try {
    return command();
  } catch (...) {
    failure = Failure(std::current_exception());
  }
  if (document_) out_ << Dump(FailedDocument(root_, *document_, *failure)) << '\n';
  // What the command printed before it failed goes before its error line.
  out_.flush();
  return Report(err_, failure->what(), failure->status());
}

CommandError CommandEdge::Failure(std::exception_ptr in_flight) const {
  // Before OnDataSet the root is empty, and the line then names no data set.
  return FailureOf(std::move(in_flight), root_.value_or(""), own_);
}

int CommandEdge::Report(std::ostream& err, std::string_view message, ExitStatus status) {
  err << "firma: " << message << '\n';
  return int(status);
}

}  // namespace fl::cli
