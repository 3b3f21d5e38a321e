// How a command of the firma program ends when it does not complete: the exit status and the
// one line for standard error.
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

class CommandError : public std::exception {
 public:
  // `message` is UTF-8 and names what failed.
  CommandError(ExitStatus status, std::string message)
      : status_(status), message_(std::move(message)) {}
  // An error of the library or the host; its texts are code page 852.
  CommandError(ExitStatus status, const Error& error);

  ExitStatus status() const { return status_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  ExitStatus status_;
  std::string message_;
};

}  // namespace fl::cli
