// Helpers shared by every test executable: the error an operation raised, a private scratch
// directory, the bytes of a file, the first cell of a result, and, where the system forks
// (FIRMA_HAVE_FORK), processes that meet.
#pragma once

#if FIRMA_HAVE_FORK
#include <sys/types.h>
#endif

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firma/common/error.h"

namespace fl::testing {

// Where a helper was called from, so that its failures name the test's line. (The builtins,
// which GCC and Clang both have, rather than std::source_location, which older Clang lacks
// with this standard library.)
struct CallSite {
  const char* file;
  int line;
};

// The error that `body` raised to the default handler; a failed expectation, reported at the
// caller's line, and an empty error when it raised none.
Error RaisedBy(const std::function<void()>& body,
               CallSite where = {__builtin_FILE(), __builtin_LINE()});

// Checks that `body` raises an error of `kind` whose whole message (Error::Message) is
// `message`; failures are reported at the caller's line.
void ExpectRaises(ErrorKind kind, std::string_view message, const std::function<void()>& body,
                  CallSite where = {__builtin_FILE(), __builtin_LINE()});

// A private directory (only its owner may enter it) in the system's directory of temporary
// files (TMPDIR, or /tmp; on Windows TMP or TEMP), removed with all it holds when the object
// goes. The path is canonical, as the hosts name it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path/name
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

// Sets an environment variable of this process for the object's lifetime (`value` nullptr
// unsets it), and then gives it back the value it had, or unsets it again.
class EnvironmentVariable {
 public:
  EnvironmentVariable(std::string name, const char* value);
  ~EnvironmentVariable();
  EnvironmentVariable(const EnvironmentVariable&) = delete;
  EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> before_;
};

// The bytes of a file; empty when it cannot be read.
std::string FileContents(const std::string& path);

// The first column of the first row of a query's result; a failed expectation, naming the
// query, and "" when there is none.
std::string FirstCell(const std::vector<std::vector<std::string>>& rows, const std::string& sql);

#if FIRMA_HAVE_FORK
// Runs `child` in a forked process and returns its pid. The child leaves with _exit, so
// nothing of the parent's test state (its connections included) runs twice.
pid_t Fork(const std::function<int()>& child);
// The child's exit status (0 = success), 128 + signal when it was killed.
int Wait(pid_t pid);
// The text `body` gives, in a child process that is given `seconds` to give it; "(waited)"
// when it did not: what would wait for ever does not stop the tests.
std::string WithinSeconds(unsigned seconds, const std::function<std::string()>& body);

// A one-byte pipe between processes, for making them meet.
class Signal {
 public:
  Signal();
  ~Signal();
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  void Send();
  // True when the byte came; false when every writer closed the pipe first.
  bool Receive();
  // Closes the end this process does not use.
  void KeepSending();
  void KeepReceiving();
  // Closes both ends: a receiver then gets end of file once every process has closed them.
  void Close();

 private:
  int fds_[2];
};
#endif

}  // namespace fl::testing
