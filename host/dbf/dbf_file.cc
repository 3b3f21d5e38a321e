#include "firma/host/dbf/dbf_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

#include "firma/common/names.h"
#include "firma/host/dbf/dbf_paths.h"
#include "firma/host/store_errors.h"

namespace fl::host::dbf {

Error PosixError(std::string_view operation, std::string_view table, std::string_view path,
                 std::string_view what, int err, ErrorKind busy) {
  Error e;
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      e.kind = ErrorKind::kNotFound;
      break;
    case EAGAIN:
    case EACCES:
    case EDEADLK:
      e.kind = busy;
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

void RaiseBeneath(std::string_view operation, std::string_view table, std::string_view path,
                  std::string_view what, int err) {
  if (err == ELOOP || err == EXDEV) {
    RaiseFor(ErrorKind::kArgument, operation, table, "",
             std::string(path) + ": " + std::string(what) +
                 ": a symbolic link appeared on its path, which is not followed");
  }
  Raise(PosixError(operation, table, path, what, err));
}

void ClearNonBlocking(const OsCalls& os, int fd, std::string_view operation, std::string_view table,
                      std::string_view path) {
  if (os.fcntl_setfl(fd, 0) != 0) Raise(PosixError(operation, table, path, "cannot open", errno));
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

void SyncData(const OsCalls& os, int fd, std::string_view operation, std::string_view table,
              std::string_view path) {
  while (os.fdatasync(fd) != 0) {
    if (errno == EINTR) continue;
    // What a failed sync left unwritten is not written by asking again: the change is lost.
    Raise(PosixError(operation, table, path, "cannot write the changes to the disk", errno));
  }
}

void SyncDirectory(const OsCalls& os, int dir_fd, std::string_view operation,
                   std::string_view table, std::string_view path) {
  while (os.fsync(dir_fd) != 0) {
    if (errno == EINTR) continue;
    Raise(PosixError(operation, table, path, "cannot write the directory to the disk", errno));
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
    Raise(PosixError("lock", table, path, "cannot take a lock", errno, ErrorKind::kLocked));
  }
}

bool PollWithin(const OsCalls& os, std::chrono::milliseconds wait, FunctionRef<bool()> attempt) {
  using std::chrono::milliseconds;
  constexpr milliseconds kLongestPause(50);
  const milliseconds start(os.monotonic_ms());
  // A bound too long for the clock waits as long as the clock can count.
  const bool beyond = start.count() > 0 && wait > milliseconds::max() - start;
  const milliseconds deadline = beyond ? milliseconds::max() : start + wait;
  milliseconds pause(1);
  while (!attempt()) {
    const milliseconds now(os.monotonic_ms());
    if (now >= deadline) return false;
    os.sleep_ms(std::min(pause, deadline - now).count());
    pause = std::min(pause * 2, kLongestPause);
  }
  return true;
}

bool LockWithin(const OsCalls& os, int fd, off_t start, off_t length, LockMode mode,
                std::chrono::milliseconds wait, std::string_view table, std::string_view path) {
  // Polling rather than F_OFD_SETLKW: a blocking wait cannot be bounded without signals.
  return PollWithin(os, wait, [&] { return TryLock(os, fd, start, length, mode, table, path); });
}

bool HeldElsewhere(const OsCalls& os, int fd, off_t start, off_t length, std::string_view table,
                   std::string_view path) {
  while (true) {
    // Asked as for an exclusive lock: any lock of another open file conflicts with it.
    struct flock lock = Range(F_WRLCK, start, length);
    if (os.fcntl_lock(fd, F_OFD_GETLK, &lock) == 0) return lock.l_type != F_UNLCK;
    if (errno == EINTR) continue;
    Raise(PosixError("lock", table, path, "cannot test a lock", errno, ErrorKind::kLocked));
  }
}

void Unlock(const OsCalls& os, int fd, off_t start, off_t length) noexcept {
  struct flock lock = Range(F_UNLCK, start, length);
  // An unlock interrupted would leave the lock held until the file is closed.
  while (os.fcntl_lock(fd, F_OFD_SETLK, &lock) != 0 && errno == EINTR) {
  }
}

std::string Directory(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {

// The bytes read at once for a table's header: the descriptors of about 120 columns.
constexpr size_t kFirstHeaderRead = 4096;

}  // namespace

Layout ReadLayout(const OsCalls& os, int fd, const struct stat& st, std::string_view operation,
                  const std::string& table, const std::string& path, TableCodePage& code_page) {
  Place where{operation, table, path, 0};
  uint64_t size = uint64_t(st.st_size);
  // Most headers fit in the first read; a longer one takes a second.
  const size_t first = std::min<uint64_t>(size, kFirstHeaderRead);
  std::string header(first, '\0');
  header.resize(ReadAt(os, fd, header.data(), header.size(), 0, operation, table, path));
  size_t keep = std::min<size_t>(header.size(), kHeaderSize + 1);
  if (header.size() >= kHeaderSize) {
    size_t length = std::min<uint64_t>(HeaderLength(header), size);
    if (length > header.size()) {
      header.resize(length);
      header.resize(ReadAt(os, fd, header.data(), length, 0, operation, table, path));
      keep = header.size();
    } else {
      keep = std::max(keep, length);
    }
  }
  header.resize(keep);
  if (header.size() >= kHeaderSize) {
    // Another user may have appended between the size taken and the header read: a record
    // reaches the file before the count does, so a size taken after the read covers every
    // record the count names.
    struct stat now {};
    if (CountedSize(header) > size && os.fstat(fd, &now) == 0 && uint64_t(now.st_size) > size) {
      size = uint64_t(now.st_size);
    }
  }
  return ParseHeader(std::move(header), size, where, code_page);
}

namespace {

// The index files of other programs, kept beside the table under its name.
constexpr std::string_view kIndexExtensions[] = {".ntx", ".cdx", ".mdx", ".idx"};

}  // namespace

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int ReadEntries(const OsCalls& os, DIR* dir, std::vector<std::string>* entries) {
  while (true) {
    // The end and a failure both give nullptr; only a failure sets errno.
    errno = 0;
    struct dirent* entry = os.readdir(dir);
    if (entry == nullptr) return errno;
    entries->emplace_back(entry->d_name);
  }
}

std::string ForeignIndex(const Dir& dir, const std::string& file, bool production_flag,
                         std::string_view operation, std::string_view table) {
  std::string base = file;
  size_t dot = base.find_last_of('.');
  if (dot != std::string::npos) base.resize(dot);
  std::vector<std::string> entries = dir.List(operation, table);
  std::vector<std::string> found;
  for (std::string_view extension : kIndexExtensions) {
    std::string asked = base + std::string(extension);
    std::vector<std::string> matches;
    for (const std::string& entry : entries) {
      if (EqualsIgnoreCase(entry, asked)) matches.push_back(entry);
    }
    std::string one =
        OneEntry([&](const std::string& entry, struct stat* st) { return dir.Identity(entry, st); },
                 dir.path(), std::move(matches), asked, operation, table);
    if (!one.empty()) found.push_back(std::move(one));
  }
  std::sort(found.begin(), found.end());
  if (!found.empty()) {
    return "index file " + dir.PathOf(found.front()) +
           " is not kept up to date by this program, so the table is not written";
  }
  if (production_flag) {
    return dir.PathOf(file) +
           ": the header announces a production index, which this program does not keep up "
           "to date, so the table is not written";
  }
  return "";
}

}  // namespace fl::host::dbf
