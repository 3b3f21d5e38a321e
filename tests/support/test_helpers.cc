/*
 * Most helpers here report trouble as a test failure at the point of use and then carry on with an
 * empty value. Scratch directories and environment variables are undone by destructors, so nested
 * objects must end in reverse order of creation. The process helpers build on each other: a forked
 * child hands back only an exit status, Wait decodes it, and WithinSeconds adds a pipe for text
 * and an alarm as the time limit.
 */
#include "firma/tests/support/test_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <utility>

#if FIRMA_HAVE_FORK
#include <sys/wait.h>
#include <unistd.h>
#endif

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

// Only ErrorException is caught; an exception of another type passes through to the test
// framework.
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
  std::error_code ec;
  fs::path parent = fs::temp_directory_path(ec);
  if (ec) {
    ADD_FAILURE() << "no directory of temporary files: " << ec.message();
    return;
  }
  // A name no other test has taken: create_directory makes it only where nothing is.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = parent / ("firma-test-" + std::to_string(random() % 1000000000));
    if (!fs::create_directory(candidate, ec)) {
      // An existing directory gives false with no error, so another name is tried; a real error
      // would recur for every name and ends the loop.
      if (ec) break;
      continue;
    }
    // create_directory leaves the mode to the umask, so the permissions are replaced by the
    // owner's alone.
    fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) {
      ADD_FAILURE() << "cannot make " << candidate.string() << " private: " << ec.message();
      fs::remove(candidate, ec);
      return;
    }
    // Set only once the directory is ready: an empty path_ tells the destructor that there is
    // nothing to remove.
    path_ = fs::weakly_canonical(candidate).string();
    return;
  }
  ADD_FAILURE() << "cannot make a directory in " << parent.string()
                << (ec ? ": " + ec.message() : std::string());
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

namespace {

// Sets or, for nullptr, unsets a variable: POSIX has setenv and unsetenv, Windows' C runtime
// _putenv_s, to which an empty value means unset (it keeps no empty variables).
void SetEnvironment(const std::string& name, const char* value) {
#if defined(_WIN32)
  int failed = ::_putenv_s(name.c_str(), value != nullptr ? value : "");
#else
  int failed = value != nullptr ? ::setenv(name.c_str(), value, 1) : ::unsetenv(name.c_str());
#endif
  if (failed != 0) ADD_FAILURE() << "cannot set the environment variable " << name;
}

}  // namespace

EnvironmentVariable::EnvironmentVariable(std::string name, const char* value)
    : name_(std::move(name)) {
  // Copied before the change, since setting a variable may invalidate the pointer getenv gave. An
  // unset variable leaves before_ empty, which differs from one set to "".
  if (const char* was = std::getenv(name_.c_str())) before_ = was;
  SetEnvironment(name_, value);
}

EnvironmentVariable::~EnvironmentVariable() {
  SetEnvironment(name_, before_ ? before_->c_str() : nullptr);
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

#if FIRMA_HAVE_FORK
pid_t Fork(const std::function<int()>& child) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int status = 1;
    // An exception must not unwind into the child's copy of the test's stack, so it becomes status
    // 99.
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
  // For example, a child killed by SIGKILL (9) gives 137.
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
  // Reads until end of file, which comes once the child has ended, because the parent has closed
  // its own write end. Reading before Wait also keeps a long text from blocking the child on a
  // full pipe.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  ::close(out[0]);
  // The alarm's signal ends the child with a nonzero result, and so does an exception in body
  // (99); both give "(waited)", and any partial text is dropped.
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
  // In a child this shows in Wait as 134, 128 plus SIGABRT's 6.
  if (::write(fds_[1], &byte, 1) != 1) std::abort();
}

bool Signal::Receive() {
  char byte = 0;
  return ::read(fds_[0], &byte, 1) == 1;
}

void Signal::KeepSending() {
  ::close(fds_[0]);
  // Marks the end as closed, so that Close and the destructor don't close a number the system may
  // have reused.
  fds_[0] = -1;
}

void Signal::KeepReceiving() {
  ::close(fds_[1]);
  // A receiver that kept its own write end open would never see end of file in Receive.
  fds_[1] = -1;
}

void Signal::Close() {
  for (int& fd : fds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}
#endif

}  // namespace fl::testing
