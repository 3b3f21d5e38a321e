#include "firma/tests/support/test_helpers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fl::testing {

namespace fs = std::filesystem;

Error RaisedBy(const std::function<void()>& body, CallSite where) {
  try {
    body();
  } catch (const ErrorException& e) {
    return e.error();
  }
  ADD_FAILURE_AT(where.file, where.line) << "no error was raised";
  return Error{};
}

void ExpectRaises(ErrorKind kind, std::string_view message, const std::function<void()>& body,
                  CallSite where) {
  try {
    body();
  } catch (const ErrorException& e) {
    const Error& raised = e.error();
    if (raised.kind != kind || raised.Message() != message) {
      ADD_FAILURE_AT(where.file, where.line)
          << "raised:   " << ErrorKindName(raised.kind) << " \"" << raised.Message() << "\"\n"
          << "expected: " << ErrorKindName(kind) << " \"" << message << "\"";
    }
    return;
  }
  ADD_FAILURE_AT(where.file, where.line)
      << "no error was raised; expected: " << ErrorKindName(kind) << " \"" << message << "\"";
}

TempDir::TempDir() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/firma-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a directory like " << pattern;
    return;
  }
  path_ = fs::weakly_canonical(pattern).string();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

std::string FileContents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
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

std::string WithinSeconds(unsigned seconds, const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return "(no pipe)";
  pid_t pid = Fork([&] {
    ::close(out[0]);
    ::alarm(seconds);
    std::string text = body();
    (void)!::write(out[1], text.data(), text.size());
    return 0;
  });
  ::close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  ::close(out[0]);
  return Wait(pid) == 0 ? text : "(waited)";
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
