// The POSIX Env, on Linux. What it holds:
//   Files        open flags from OpenOptions, every open close-on-exec and never a terminal;
//                opens beneath a directory by openat2, or one part at a time without it
//   Locks        open-file-description locks (F_OFD_SETLK): they belong to the open file, so
//                two handles of one process exclude each other and closing one drops its own
//   Directories  listings of a held directory, renames with and without replacing
//   Processes    workers forked with a pipe, their ends, the interrupt scope
//   The rest     the clock, dlopen, the terminal
#include "firma/host/env/env_posix.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace fl::host {

int DescriptorOf(Handle handle) {
  return handle == Handle::kWorkingDirectory ? AT_FDCWD : int(handle);
}

Handle HandleOf(int descriptor) {
  return descriptor == AT_FDCWD ? Handle::kWorkingDirectory : Handle(descriptor);
}

namespace {

// A name as the system takes it: terminated, "." for the directory itself.
std::string Name(std::string_view name) { return name.empty() ? "." : std::string(name); }

int Flags(const OpenOptions& o) {
  int flags = O_CLOEXEC | O_NOCTTY;
  switch (o.access) {
    case OpenOptions::Access::kRead:
      flags |= O_RDONLY;
      break;
    case OpenOptions::Access::kWrite:
      flags |= O_WRONLY;
      break;
    case OpenOptions::Access::kReadWrite:
      flags |= O_RDWR;
      break;
  }
  if (o.create == OpenOptions::Create::kIfMissing) flags |= O_CREAT;
  if (o.create == OpenOptions::Create::kNew) flags |= O_CREAT | O_EXCL;
  if (o.truncate) flags |= O_TRUNC;
  if (o.directory) flags |= O_DIRECTORY;
  if (o.no_wait) flags |= O_NONBLOCK;
  return flags;
}

// The result of a call that gives a descriptor or -1 with errno.
int Opened(int fd, Handle* out) {
  if (fd < 0) return errno;
  *out = Handle(fd);
  return 0;
}

int64_t Nanoseconds(const struct timespec& t) {
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void Describe(const struct stat& st, FileInfo* info) {
  info->type = S_ISREG(st.st_mode)   ? FileType::kFile
               : S_ISDIR(st.st_mode) ? FileType::kDirectory
               : S_ISLNK(st.st_mode) ? FileType::kLink
                                     : FileType::kOther;
  info->size = uint64_t(st.st_size);
  info->id = FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)};
  info->modified_ns = Nanoseconds(st.st_mtim);
  info->changed_ns = Nanoseconds(st.st_ctim);
  info->mode = uint32_t(st.st_mode & 07777);
  info->owner = int64_t(st.st_uid);
  info->group = int64_t(st.st_gid);
}

struct flock Range(short type, int64_t start, int64_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = off_t(start);
  lock.l_len = off_t(length);
  lock.l_pid = 0;  // required of OFD locks
  return lock;
}

// The flag the interrupt handler raises.
volatile sig_atomic_t interrupted = 0;
extern "C" void OnInterrupt(int) { interrupted = 1; }

class PosixEnv final : public Env {
 public:
  explicit PosixEnv(int openat2_error = 0) : openat2_error_(openat2_error) {}

  int OpenAt(Handle dir, std::string_view name, const OpenOptions& options, Handle* out) override {
    const std::string n = Name(name);
    const int flags = Flags(options) | O_NOFOLLOW;
    int fd = ::openat(DescriptorOf(dir), n.c_str(), flags, mode_t(options.mode));
    // A directory that may be passed but not listed still leads to what lies in it.
    if (fd < 0 && errno == EACCES && options.directory && options.pass_only) {
      fd = ::openat(DescriptorOf(dir), n.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    return Opened(fd, out);
  }

  int OpenBeneath(Handle dir, std::string_view relative, const OpenOptions& options,
                  Handle* out) override {
    int fd = Beneath(DescriptorOf(dir), std::string(relative), Flags(options), options.mode);
    if (fd < 0 && errno == EACCES && options.directory && options.pass_only) {
      fd = Beneath(DescriptorOf(dir), std::string(relative), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    }
    return Opened(fd, out);
  }

  int OpenPath(std::string_view path, const OpenOptions& options, Handle* out) override {
    const std::string p = Name(path);
    int fd = ::open(p.c_str(), Flags(options), mode_t(options.mode));
    if (fd < 0 && errno == EACCES && options.directory && options.pass_only) {
      fd = ::open(p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    return Opened(fd, out);
  }

  int Close(Handle handle) override { return ::close(int(handle)) == 0 ? 0 : errno; }

  int MakeBlocking(Handle handle) override {
    return ::fcntl(int(handle), F_SETFL, 0) == 0 ? 0 : errno;
  }

  int ReadAt(Handle file, void* buffer, size_t size, int64_t offset, size_t* done) override {
    ssize_t n = ::pread(int(file), buffer, size, off_t(offset));
    if (n < 0) return errno;
    *done = size_t(n);
    return 0;
  }
  int WriteAt(Handle file, const void* buffer, size_t size, int64_t offset, size_t* done) override {
    ssize_t n = ::pwrite(int(file), buffer, size, off_t(offset));
    if (n < 0) return errno;
    *done = size_t(n);
    return 0;
  }
  int Read(Handle file, void* buffer, size_t size, size_t* done) override {
    ssize_t n = ::read(int(file), buffer, size);
    if (n < 0) return errno == EWOULDBLOCK ? EAGAIN : errno;
    *done = size_t(n);
    return 0;
  }
  int Write(Handle file, const void* buffer, size_t size, size_t* done) override {
    ssize_t n = ::write(int(file), buffer, size);
    if (n < 0) return errno;
    *done = size_t(n);
    return 0;
  }

  int Sync(Handle handle) override { return ::fsync(int(handle)) == 0 ? 0 : errno; }
  int SyncData(Handle file) override { return ::fdatasync(int(file)) == 0 ? 0 : errno; }

  int Stat(Handle handle, FileInfo* info) override {
    struct stat st {};
    if (::fstat(int(handle), &st) != 0) return errno;
    Describe(st, info);
    return 0;
  }
  int StatAt(Handle dir, std::string_view relative, bool follow_link, FileInfo* info) override {
    struct stat st {};
    if (::fstatat(DescriptorOf(dir), Name(relative).c_str(), &st,
                  follow_link ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
      return errno;
    }
    Describe(st, info);
    return 0;
  }
  int SetMode(Handle handle, uint32_t mode) override {
    return ::fchmod(int(handle), mode_t(mode)) == 0 ? 0 : errno;
  }
  int SetOwner(Handle handle, int64_t owner, int64_t group) override {
    return ::fchown(int(handle), owner < 0 ? uid_t(-1) : uid_t(owner),
                    group < 0 ? gid_t(-1) : gid_t(group)) == 0
               ? 0
               : errno;
  }

  int Lock(Handle file, int64_t start, int64_t length, LockMode mode) override {
    struct flock lock = Range(mode == LockMode::kShared ? F_RDLCK : F_WRLCK, start, length);
    return ::fcntl(int(file), F_OFD_SETLK, &lock) == 0 ? 0 : errno;
  }
  int Unlock(Handle file, int64_t start, int64_t length) override {
    struct flock lock = Range(F_UNLCK, start, length);
    return ::fcntl(int(file), F_OFD_SETLK, &lock) == 0 ? 0 : errno;
  }
  bool CanTestLocks() const override { return true; }
  int TestLock(Handle file, int64_t start, int64_t length, bool* held) override {
    // Asked as for an exclusive lock: any lock of another open file conflicts with it.
    struct flock lock = Range(F_WRLCK, start, length);
    if (::fcntl(int(file), F_OFD_GETLK, &lock) != 0) return errno;
    *held = lock.l_type != F_UNLCK;
    return 0;
  }

  int List(Handle dir, std::vector<std::string>* names) override {
    // Read through the handle itself, from its start: a listing costs no open. A handle that
    // cannot be read (a directory that may only be passed) is listed through one of its own.
    if (::lseek(int(dir), 0, SEEK_SET) == 0) {
      alignas(struct dirent64) char buffer[32768];
      while (true) {
        const ssize_t n = ::getdents64(int(dir), buffer, sizeof buffer);
        if (n < 0 && errno == EBADF) break;
        if (n < 0) return errno;
        if (n == 0) return 0;
        for (ssize_t at = 0; at < n;) {
          const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
          std::string_view name(entry->d_name);
          if (name != "." && name != "..") names->emplace_back(name);
          at += entry->d_reclen;
        }
      }
    }
    // A descriptor of its own, read from the start, which closedir closes.
    int fd = ::openat(int(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
      int err = errno;
      ::close(fd);
      return err;
    }
    int err = 0;
    while (true) {
      // The end and a failure both give nullptr; only a failure sets errno.
      errno = 0;
      struct dirent* entry = ::readdir(d);
      if (entry == nullptr) {
        err = errno;
        break;
      }
      std::string_view name(entry->d_name);
      if (name != "." && name != "..") names->emplace_back(name);
    }
    ::closedir(d);
    return err;
  }
  int MakeDirectory(Handle dir, std::string_view name, uint32_t mode) override {
    return ::mkdirat(DescriptorOf(dir), Name(name).c_str(), mode_t(mode)) == 0 ? 0 : errno;
  }
  int Rename(Handle from_dir, std::string_view from, Handle to_dir, std::string_view to,
             bool replace) override {
    return ::renameat2(DescriptorOf(from_dir), Name(from).c_str(), DescriptorOf(to_dir),
                       Name(to).c_str(), replace ? 0 : RENAME_NOREPLACE) == 0
               ? 0
               : errno;
  }
  int ReplaceFile(Handle dir, std::string_view replacement, std::string_view target,
                  Handle*) override {
    // The name moves to the new file atomically, the old one held open stays so; whoever
    // opened the old file keeps reading it.
    return Rename(dir, replacement, dir, target, true);
  }
  int Remove(Handle dir, std::string_view name, bool directory) override {
    return ::unlinkat(DescriptorOf(dir), Name(name).c_str(), directory ? AT_REMOVEDIR : 0) == 0
               ? 0
               : errno;
  }
  std::string TemporaryDirectory() override {
    const char* tmpdir = ::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  }
  int MakeTemporaryDirectory(std::string_view parent, std::string_view prefix,
                             std::string* path) override {
    std::string pattern = std::string(parent);
    if (!pattern.empty() && pattern.back() != '/') pattern += '/';
    pattern += std::string(prefix) + "XXXXXX";
    // mkdtemp makes the directory with mode 0700: readable by its owner only.
    if (::mkdtemp(pattern.data()) == nullptr) return errno;
    *path = std::move(pattern);
    return 0;
  }

  int ReadLink(Handle dir, std::string_view relative, std::string* target) override {
    char text[PATH_MAX];
    ssize_t n = ::readlinkat(DescriptorOf(dir), Name(relative).c_str(), text, sizeof text);
    if (n < 0) return errno;
    target->assign(text, size_t(n));
    return 0;
  }
  int Canonical(std::string_view path, std::string* canonical) override {
    char buffer[PATH_MAX];
    if (::realpath(std::string(path).c_str(), buffer) == nullptr) return errno;
    *canonical = buffer;
    return 0;
  }
  int ProgramPath(std::string* path) override {
    return ReadLink(Handle::kWorkingDirectory, "/proc/self/exe", path);
  }

  int64_t ProcessId() override { return int64_t(::getpid()); }
  bool ProcessExists(int64_t id) override {
    return !(::kill(pid_t(id), 0) == -1 && errno == ESRCH);
  }
  int StartWorker(const WorkerStart& start, WorkerProcess* out) override {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    pid_t pid = ::fork();
    if (pid < 0) {
      int err = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      return err;
    }
    if (pid == 0) {
      ::close(fds[0]);
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      // A parent gone mid-write is the worker's failure to report, not a signal.
      ::signal(SIGPIPE, SIG_IGN);
      int status = 1;
      // The copy's own edge: nothing may unwind into the parent's frames it carries.
      try {
        status = start.run(Handle(fds[1]));
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    *out = WorkerProcess{int64_t(pid), Handle(fds[0])};
    return 0;
  }
  int WaitForOutput(const std::vector<Handle>& pipes, std::chrono::milliseconds timeout) override {
    std::vector<pollfd> polls;
    for (Handle pipe : pipes) polls.push_back({.fd = int(pipe), .events = POLLIN, .revents = 0});
    const auto ms = std::clamp<int64_t>(timeout.count(), 0, INT_MAX);
    // An interrupt ends the poll with EINTR, which is what the caller waits for too.
    if (::poll(polls.data(), polls.size(), int(ms)) < 0 && errno != EINTR) return errno;
    return 0;
  }
  int WaitProcess(int64_t id, std::chrono::milliseconds timeout,
                  std::optional<ProcessEnd>* end) override {
    const bool forever = timeout == std::chrono::milliseconds::max();
    const auto deadline = forever ? std::chrono::steady_clock::time_point::max()
                                  : std::chrono::steady_clock::now() + timeout;
    std::chrono::milliseconds pause(1);
    while (true) {
      int status = 0;
      pid_t done = ::waitpid(pid_t(id), &status, forever ? 0 : WNOHANG);
      if (done < 0 && errno == EINTR) continue;
      if (done < 0) return errno;
      if (done == pid_t(id)) {
        ProcessEnd e;
        if (WIFSIGNALED(status)) {
          e.signalled = true;
          e.code = WTERMSIG(status);
          const char* name = ::strsignal(e.code);
          e.signal_name = name != nullptr ? name : "";
        } else {
          e.code = WEXITSTATUS(status);
        }
        *end = std::move(e);
        return 0;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        *end = std::nullopt;
        return 0;
      }
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }
  int Kill(int64_t id) override { return ::kill(pid_t(id), SIGKILL) == 0 ? 0 : errno; }

  void BeginInterrupts() override {
    interrupted = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a poll returns at once
    ::sigaction(SIGINT, &action, &old_int_);
    ::sigaction(SIGTERM, &action, &old_term_);
  }
  void EndInterrupts() override {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
  }
  bool Interrupted() override { return interrupted != 0; }

  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point Monotonic() override {
    return std::chrono::steady_clock::now();
  }
  void Sleep(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }

  int LoadModule(std::string_view path, Module* out, std::string* why) override {
    const std::string p(path);
    if (::access(p.c_str(), F_OK) != 0) {
      *why = ::strerror(errno);
      return ENOENT;
    }
    void* handle = ::dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      *why = LastDlError();
      return EIO;
    }
    *out = Module(reinterpret_cast<intptr_t>(handle));
    return 0;
  }
  void* FindSymbol(Module module, std::string_view name, std::string* why) override {
    void* symbol = ::dlsym(reinterpret_cast<void*>(intptr_t(module)), std::string(name).c_str());
    if (symbol == nullptr) *why = LastDlError();
    return symbol;
  }

  bool IsTerminal(StandardStream stream) override {
    const int fd = stream == StandardStream::kInput    ? STDIN_FILENO
                   : stream == StandardStream::kOutput ? STDOUT_FILENO
                                                       : STDERR_FILENO;
    return ::isatty(fd) == 1;
  }
  Handle Standard(StandardStream stream) override {
    return Handle(stream == StandardStream::kInput    ? STDIN_FILENO
                  : stream == StandardStream::kOutput ? STDOUT_FILENO
                                                      : STDERR_FILENO);
  }
  std::optional<int> TerminalWidth() override {
    winsize size{};
    if (::isatty(STDOUT_FILENO) == 1 && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
        size.ws_col > 0) {
      return int(size.ws_col);
    }
    return std::nullopt;
  }

 private:
  // The loader's last words, on one line.
  static std::string LastDlError() {
    const char* e = ::dlerror();
    return e ? e : "unknown failure";
  }

  int Openat2(int dir, const std::string& path, struct open_how* how) {
    if (openat2_error_ != 0) {
      errno = openat2_error_;
      return -1;
    }
#ifdef SYS_openat2
    return int(::syscall(SYS_openat2, dir, path.c_str(), how, sizeof *how));
#else
    errno = ENOSYS;
    return -1;
#endif
  }

  // `relative` beneath `dir`: the kernel resolves it beneath the directory and refuses every
  // link; where it has no openat2 (or a filter forbids it), the parts are opened one by one
  // without following a link, so that a directory swapped for a link meanwhile fails the open.
  int Beneath(int dir, const std::string& relative, int flags, uint32_t mode) {
    struct open_how how {};
    how.flags = uint64_t(flags | O_NOFOLLOW | O_CLOEXEC);
    // A mode is refused where nothing is created (O_TMPFILE holds O_DIRECTORY's bit).
    how.mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const std::string path = Name(relative);
    int fd = Openat2(dir, path, &how);
    // A rename anywhere on the system while ".." was resolved: the kernel asks again of us.
    for (int attempt = 0; fd < 0 && errno == EAGAIN && attempt < 16; ++attempt) {
      fd = Openat2(dir, path, &how);
    }
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
      fd = OneByOne(dir, relative, flags, mode);
    }
    // A directory asked for whose last part is a link is refused as not followed: the link is
    // the answer, not the directory that may or may not stand behind it.
    if (fd < 0 && errno == ENOTDIR && (flags & O_DIRECTORY) != 0) {
      struct stat st {};
      errno = ::fstatat(dir, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)
                  ? ELOOP
                  : ENOTDIR;
    }
    return fd;
  }

  static int OneByOne(int root, const std::string& relative, int flags, uint32_t mode) {
    std::vector<std::string> parts;
    for (size_t i = 0; i <= relative.size();) {
      size_t j = std::min(relative.find('/', i), relative.size());
      parts.push_back(relative.substr(i, j - i));
      i = j + 1;
    }
    if (relative.empty()) parts = {"."};
    int dir = root;
    int held = -1;
    auto release = [&] {
      if (held >= 0) ::close(held);
      held = -1;
    };
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      if (parts[i] == ".." || parts[i].empty()) {
        release();
        errno = EXDEV;
        return -1;
      }
      // O_PATH: a directory that may be passed but not read is passed.
      int next = ::openat(dir, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
      if (next < 0) {
        int error = errno;
        struct stat st {};
        if (error == ENOTDIR && ::fstatat(dir, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode)) {
          error = ELOOP;
        }
        release();
        errno = error;
        return -1;
      }
      release();
      held = next;
      dir = next;
    }
    if (parts.back() == "..") {
      release();
      errno = EXDEV;
      return -1;
    }
    int fd = ::openat(dir, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
    int error = errno;
    release();
    errno = error;
    return fd;
  }

  const int openat2_error_;
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

}  // namespace

Env& Env::Default() {
  static PosixEnv env;
  return env;
}

Env& PosixEnvWithoutOpenat2(int openat2_error) {
  static PosixEnv missing(ENOSYS);
  static PosixEnv forbidden(EPERM);
  return openat2_error == EPERM ? forbidden : missing;
}

}  // namespace fl::host
