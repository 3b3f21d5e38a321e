#include "tests/support/test_helpers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace fl::testing {

Error RaisedBy(const std::function<void()>& body) {
  try {
    body();
  } catch (const ErrorException& e) {
    return e.error();
  }
  ADD_FAILURE() << "no error was raised";
  return Error{};
}

std::string FirstCell(const std::vector<std::vector<std::string>>& rows, const std::string& sql) {
  if (rows.empty() || rows[0].empty()) {
    ADD_FAILURE() << sql << ": no row";
    return "";
  }
  return rows[0][0];
}

pid_t Fork(const std::function<int()>& child) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int status = 1;
    try {
      status = child();
    } catch (...) {
      status = 99;
    }
    ::_exit(status);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Signal::Signal() {
  if (::pipe(fds_) != 0) ADD_FAILURE() << "no pipe";
}

Signal::~Signal() {
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

void Signal::Send() {
  char byte = 1;
  if (::write(fds_[1], &byte, 1) != 1) std::abort();
}

bool Signal::Receive() {
  char byte = 0;
  return ::read(fds_[0], &byte, 1) == 1;
}

void Signal::KeepSending() {
  ::close(fds_[0]);
  fds_[0] = -1;
}

void Signal::KeepReceiving() {
  ::close(fds_[1]);
  fds_[1] = -1;
}

void Signal::Close() {
  for (int& fd : fds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace fl::testing
