#include "host/dbf/dbf_file.h"

#include <cerrno>
#include <cstring>

namespace fl::host::dbf {

Error PosixError(std::string_view operation, std::string_view table, std::string_view path,
                 std::string_view what, int err) {
  Error e;
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      e.kind = ErrorKind::kNotFound;
      break;
    case EAGAIN:
    case EACCES:
    case EDEADLK:
      e.kind = what.find("lock") != std::string_view::npos ? ErrorKind::kLocked : ErrorKind::kIo;
      break;
    default:
      e.kind = ErrorKind::kIo;
  }
  e.operation = std::string(operation);
  e.table = std::string(table);
  e.description = std::string(path) + ": " + std::string(what);
  e.detail = std::strerror(err);
  return e;
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    Reset();
    os_ = other.os_;
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void Fd::Reset() {
  if (fd_ >= 0) os_->close(fd_);
  fd_ = -1;
}

size_t ReadAt(const OsCalls& os, int fd, void* buffer, size_t size, uint64_t offset,
              std::string_view operation, std::string_view table, std::string_view path) {
  size_t done = 0;
  char* out = static_cast<char*>(buffer);
  while (done < size) {
    ssize_t n = os.pread(fd, out + done, size - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      Raise(PosixError(operation, table, path, "read failed", errno));
    }
    if (n == 0) break;
    done += size_t(n);
  }
  return done;
}

void WriteAt(const OsCalls& os, int fd, const void* buffer, size_t size, uint64_t offset,
             std::string_view operation, std::string_view table, std::string_view path) {
  size_t done = 0;
  const char* in = static_cast<const char*>(buffer);
  while (done < size) {
    ssize_t n = os.pwrite(fd, in + done, size - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      Raise(PosixError(operation, table, path, "write failed", errno));
    }
    if (n == 0) Raise(PosixError(operation, table, path, "write failed", EIO));
    done += size_t(n);
  }
}

namespace {

struct flock Range(short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  lock.l_pid = 0;  // required of OFD locks
  return lock;
}

}  // namespace

bool TryLock(const OsCalls& os, int fd, off_t start, off_t length, LockMode mode,
             std::string_view table, std::string_view path) {
  while (true) {
    struct flock lock = Range(mode == LockMode::kShared ? F_RDLCK : F_WRLCK, start, length);
    if (os.fcntl_lock(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return false;
    Raise(PosixError("lock", table, path, "cannot take a lock", errno));
  }
}

bool LockWithin(const OsCalls& os, int fd, off_t start, off_t length, LockMode mode,
                int64_t wait_ms, std::string_view table, std::string_view path) {
  // Polling rather than F_OFD_SETLKW: a blocking wait cannot be bounded without signals.
  int64_t deadline = os.monotonic_ms() + wait_ms;
  int64_t pause = 1;
  while (true) {
    if (TryLock(os, fd, start, length, mode, table, path)) return true;
    int64_t now = os.monotonic_ms();
    if (now >= deadline) return false;
    os.sleep_ms(std::min(pause, deadline - now));
    pause = std::min<int64_t>(pause * 2, 50);
  }
}

void Unlock(const OsCalls& os, int fd, off_t start, off_t length) noexcept {
  struct flock lock = Range(F_UNLCK, start, length);
  os.fcntl_lock(fd, F_OFD_SETLK, &lock);
}

}  // namespace fl::host::dbf
