// Helpers shared by the SQL stores' tests: the error an operation raised, the first cell of a
// result, and processes that meet.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "common/error.h"

namespace fl::testing {

// The error that `body` raised to the default handler; a failed expectation when it raised
// none.
Error RaisedBy(const std::function<void()>& body);

// The first column of the first row of a query's result; a failed expectation, naming the
// query, and "" when there is none.
std::string FirstCell(const std::vector<std::vector<std::string>>& rows, const std::string& sql);

// Runs `child` in a forked process and returns its pid. The child leaves with _exit, so
// nothing of the parent's test state (its connections included) runs twice.
pid_t Fork(const std::function<int()>& child);
// The child's exit status (0 = success), 128 + signal when it was killed.
int Wait(pid_t pid);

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

}  // namespace fl::testing
