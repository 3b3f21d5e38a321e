#include "firma/cli/command_error.h"

#include "firma/common/cp852.h"

namespace fl::cli {

ExitStatus StatusOfUnopened(const Error& error) {
  switch (error.kind) {
    case ErrorKind::kArgument:
    case ErrorKind::kNotFound:
      return ExitStatus::kUnusable;
    default:
      return ExitStatus::kNotCompleted;
  }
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

CommandError::CommandError(ExitStatus status, std::string message, ErrorKind kind)
    : status_(status), message_(message), text_(std::move(message)) {
  error_.kind = kind;
  error_.description = Utf8ToCp852(text_);
}

CommandError::CommandError(ExitStatus status, const Error& error, const std::string& root)
    : status_(status), error_(error), message_(ErrorLine(error, root)) {}

CommandError CommandError::Under(const std::string& root) const {
  CommandError out = *this;
  out.message_ = text_.empty() ? ErrorLine(error_, root) : root + ": " + text_;
  return out;
}

}  // namespace fl::cli
