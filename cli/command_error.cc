#include "firma/cli/command_error.h"

#include "firma/common/cp852.h"

namespace fl::cli {

ExitStatus StatusOf(const Error& error, Stage stage) {
  if (stage == Stage::kRunning) return ExitStatus::kNotCompleted;
  switch (error.kind) {
    case ErrorKind::kArgument:
    case ErrorKind::kNotFound:
      return ExitStatus::kUnusable;
    case ErrorKind::kRuntime:
    case ErrorKind::kLocked:
    case ErrorKind::kIo:
    case ErrorKind::kCorrupt:
    case ErrorKind::kDatabase:
    case ErrorKind::kInternal:
      return ExitStatus::kNotCompleted;
  }
  return ExitStatus::kNotCompleted;
}

std::string ErrorLine(const Error& error, const std::string& root) {
  // The data set's and the demo's own errors name their path as the table: "PATH: why".
  if ((error.operation == "data set" || error.operation == "demo") && !error.table.empty()) {
    std::string why = error.description;
    if (!error.detail.empty()) why += ": " + error.detail;
    Error shown;
    shown.description = error.table + ": " + why;
    // A root of UTF-8 that code page 852 cannot write is named as the user gave it, not as
    // the library's text with a '?' in its place; bytes that are not UTF-8 are never shown.
    Cp852Conversion given = ConvertUtf8ToCp852(root);
    if (given.misfit && given.misfit->kind == Cp852Misfit::Kind::kNotInCodePage &&
        error.table == given.text) {
      Error named;
      named.description = root;  // UTF-8 already; only its control bytes are escaped
      shown.description = why;
      return named.Message() + ": " + Cp852ToUtf8(shown.Message());
    }
    return Cp852ToUtf8(shown.Message());
  }
  std::string message = Cp852ToUtf8(error.Message());
  return root.empty() ? message : root + ": " + message;
}

Error InternalError(const std::string& what) {
  Error e;
  e.kind = ErrorKind::kInternal;
  e.description = Utf8ToCp852("internal error: " + what);
  return e;
}

// message_ is declared before text_, so the copy is taken before the move empties message.
CommandError::CommandError(ExitStatus status, std::string message, ErrorKind kind)
    : status_(status), message_(message), text_(std::move(message)) {
  error_.kind = kind;
  error_.description = Utf8ToCp852(text_);
}

CommandError::CommandError(ExitStatus status, const Error& error, const std::string& root)
    : status_(status), error_(error), message_(ErrorLine(error, root)) {}

CommandError CommandError::Under(const std::string& root) const {
  CommandError out = *this;
  if (!text_.empty()) {
    out.message_ = root.empty() ? text_ : root + ": " + text_;
  } else {
    out.message_ = ErrorLine(error_, root);
  }
  return out;
}

CommandError FailureOf(std::exception_ptr in_flight, const std::string& root, OwnErrors own) {
  try {
    std::rethrow_exception(in_flight);
  } catch (const CommandError& e) {
    return own == OwnErrors::kUnderRoot ? e.Under(root) : e;
  } catch (const ErrorException& e) {
    return CommandError(StatusOf(e.error(), Stage::kRunning), e.error(), root);
  } catch (const Abandoned& a) {
    return CommandError(StatusOf(a.error, Stage::kRunning), a.error, root);
  } catch (const std::exception& e) {
    return CommandError(ExitStatus::kNotCompleted, InternalError(e.what()), root);
  } catch (...) {
    return CommandError(ExitStatus::kNotCompleted, InternalError("an unknown exception"), root);
  }
}

}  // namespace fl::cli
