// How a command of the firma program ends when it does not complete: the exit status and the
// one line for standard error, and the one translation of whatever ended it into the two.
//
// Every line reads "firma: " and then what failed and why, naming the data set's root where
// there is one: "firma: /srv/firma: no accounting year 2030 (years: 2023, 2024)". An error the
// data set or the demo writer raises about one of its own paths names that path itself
// ("/srv/firma/dataset.conf:3: unknown key ..."); any other error is named after the root.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "firma/common/error.h"

namespace fl::cli {

enum class ExitStatus : int {
  kCompleted = 0,     // the command did what it was asked
  kNotCompleted = 1,  // it ran but did not complete: an error, a refused lock
  kUnusable = 2,      // a usage error, or a data set or argument that cannot be used
};

// When an error of the library or the host arose.
enum class Stage {
  kOpening,  // before the command could run: opening the data set, writing the demo asked for
  kRunning,  // while the command ran
};

// The exit status of an error by its kind. One that kept the command from running is the
// user's to mend when the data set or an argument cannot be used (not_found, argument: status
// 2), and the system or a server refusing otherwise (io, database, locked, ...: status 1). One
// that ended a command that ran is a run that did not complete (1), whatever its kind.
ExitStatus StatusOf(const Error& error, Stage stage);

// The line of an error (UTF-8, without "firma: "), naming `root` (UTF-8, as the user gave
// it; empty when there is none) unless the error names a path of its own.
std::string ErrorLine(const Error& error, const std::string& root);

// An error of kind internal: a fault of the program itself ("internal error: what").
Error InternalError(const std::string& what);

class CommandError : public std::exception {
 public:
  // `message` is UTF-8 and names what failed. The error object of the JSON documents is of
  // `kind` and describes it with the message.
  CommandError(ExitStatus status, std::string message, ErrorKind kind = ErrorKind::kArgument);
  // An error of the library or the host (its texts are code page 852), about the data set at
  // `root` (UTF-8; empty when there is none).
  CommandError(ExitStatus status, const Error& error, const std::string& root = "");

  // The same error, its line naming the data set at `root` (UTF-8, as the user gave it):
  // "ROOT: " before the message, unless the error names a path of its own or there is no root.
  CommandError Under(const std::string& root) const;

  ExitStatus status() const { return status_; }
  // The error as the JSON documents show it; its texts are code page 852, and for an error
  // made from a message its description is that message, as far as code page 852 holds it.
  const Error& error() const { return error_; }
  // The message the error was made from (UTF-8), which a document shows as its description;
  // empty for an error of the library or the host.
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  ExitStatus status_;
  Error error_;
  std::string message_;
  std::string text_;
};

// Whether a command's own errors (CommandError) are named after its data set at the edge:
// those of the settings commands are; select and check name the data set in their own
// messages where it belongs.
enum class OwnErrors { kAsThrown, kUnderRoot };

// The one translation of what ends a command early, `in_flight` (a caught exception), into its
// status, its line and the error object a document shows:
// - a CommandError: its own status and line, named after `root` when `own` says so;
// - an error of the library or the host (ErrorException, or an Abandoned no phase took): a
//   command that ran and did not complete, of the error's kind (StatusOf, Stage::kRunning);
// - a std::exception, or anything else: a fault of the program, kind internal, status 1
//   ("internal error: what", "internal error: an unknown exception").
// Lines name `root` (UTF-8, as the user gave it; empty when there is none) as ErrorLine does.
CommandError FailureOf(std::exception_ptr in_flight, const std::string& root,
                       OwnErrors own = OwnErrors::kAsThrown);

// Runs `open`, which opens the data set or writes the demo asked for, and returns what it
// returns. An error of the library or the host it raises kept the command from running: it
// leaves as a CommandError of the status of its kind while opening (StatusOf), named after
// `root`.
template <typename Open>
decltype(auto) WhileOpening(const std::string& root, Open&& open) {
  try {
    return std::forward<Open>(open)();
  } catch (const ErrorException& e) {
    throw CommandError(StatusOf(e.error(), Stage::kOpening), e.error(), root);
  }
}

}  // namespace fl::cli
