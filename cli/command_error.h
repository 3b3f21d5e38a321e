// How a command of the firma program ends when it does not complete: the exit status and the
// one line for standard error.
//
// Every line reads "firma: " and then what failed and why, naming the data set's root where
// there is one: "firma: /srv/firma: no accounting year 2030 (years: 2023, 2024)". An error the
// data set or the demo writer raises about one of its own paths names that path itself
// ("/srv/firma/dataset.conf:3: unknown key ..."); any other error is named after the root.
#pragma once

#include <exception>
#include <string>

#include "firma/common/error.h"

namespace fl::cli {

enum class ExitStatus : int {
  kCompleted = 0,     // the command did what it was asked
  kNotCompleted = 1,  // it ran but did not complete: an error, a refused lock
  kUnusable = 2,      // a usage error, or a data set or argument that cannot be used
};

// The status of an error that stopped a command before it could run (opening the data set,
// writing the demo): a data set or an argument that cannot be used (not found, argument) is
// the user's to change, status 2; the system or a server refusing (io, database, locked, ...)
// is a run that did not complete, status 1.
ExitStatus StatusOfUnopened(const Error& error);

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
  // "ROOT: " before the message, unless the error names a path of its own.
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

}  // namespace fl::cli
