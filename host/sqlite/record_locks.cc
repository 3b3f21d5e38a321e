#include "firma/host/sqlite/record_locks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "firma/common/names.h"
#include "firma/host/sqlite/sqlite_connection.h"

namespace fl::host::sqlite {

uint64_t LockOffset(std::string_view table, int64_t rowid) {
  // FNV-1a over the folded name and the row key, then a final mix so that neighbouring rows
  // land far apart.
  uint64_t h = 14695981039346656037ull;
  auto add = [&h](unsigned char byte) {
    h ^= byte;
    h *= 1099511628211ull;
  };
  for (char c : table) add(static_cast<unsigned char>(FoldCase(c)));
  add(0);
  for (int i = 0; i < 8; ++i) add(static_cast<unsigned char>(uint64_t(rowid) >> (8 * i)));
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  // Below 2^62 keeps every offset a valid positive off_t.
  return h & ((uint64_t(1) << 62) - 1);
}

RecordLocks::RecordLocks(int directory, const std::string& name, std::string path,
                         std::string database)
    : path_(std::move(path)), database_(std::move(database)) {
  // The side file lies beside the database: a link planted there would have the store create
  // or write a file elsewhere, so a link, or anything but a plain file, is refused.
  fd_ = ::openat(directory, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                 0666);
  if (fd_ < 0) {
    const int error = errno;
    struct stat st;
    if (error == ELOOP || (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISLNK(st.st_mode))) {
      RaiseStore(database_, Place{"RECLOCK", "", ""},
                 Failure{0, error, "a symbolic link stands there; it is not followed", path_});
    }
    RaiseStore(database_, Place{"RECLOCK", "", ""}, Failure{0, error, "", path_});
  }
  struct stat st;
  const bool stated = ::fstat(fd_, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    const int error = stated ? EINVAL : errno;
    ::close(fd_);
    fd_ = -1;
    RaiseStore(database_, Place{"RECLOCK", "", ""},
               Failure{0, error, "it is not a regular file", path_});
  }
}

RecordLocks::~RecordLocks() {
  if (fd_ >= 0) ::close(fd_);
}

bool RecordLocks::Set(short type, uint64_t offset, std::string_view table) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = off_t(offset);
  lock.l_len = 1;
  lock.l_pid = 0;  // required by open-file-description locks
  while (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return false;
    RaiseStore(database_, Place{"RECLOCK", table, ""}, Failure{0, errno, "", path_});
  }
  return true;
}

bool RecordHeldElsewhere(int directory, const std::string& name, const std::string& path,
                         const std::string& database, std::string_view table, int64_t rowid) {
  const int fd = ::openat(directory, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    RaiseStore(database, Place{"RECLOCK", table, ""}, Failure{0, errno, "", path});
  }
  // Refused as the writer's open refuses it: a run that only reads says what a real run meets.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = errno;
    ::close(fd);
    RaiseStore(database, Place{"RECLOCK", table, ""},
               Failure{0, S_ISREG(st.st_mode) ? error : EINVAL, "it is not a regular file", path});
  }
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = off_t(LockOffset(table, rowid));
  lock.l_len = 1;
  lock.l_pid = 0;  // required by open-file-description locks
  int rc;
  while ((rc = ::fcntl(fd, F_OFD_GETLK, &lock)) != 0 && errno == EINTR) {
  }
  const int error = errno;
  ::close(fd);
  if (rc != 0) RaiseStore(database, Place{"RECLOCK", table, ""}, Failure{0, error, "", path});
  return lock.l_type != F_UNLCK;
}

bool RecordLocks::TryLock(std::string_view table, int64_t rowid) {
  return Set(F_WRLCK, LockOffset(table, rowid), table);
}

void RecordLocks::Unlock(std::string_view table, int64_t rowid) {
  // An unlock cannot conflict; a refusal would mean a broken descriptor, and the lock goes
  // with the descriptor when it is closed anyway.
  struct flock lock = {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = off_t(LockOffset(table, rowid));
  lock.l_len = 1;
  while (::fcntl(fd_, F_OFD_SETLK, &lock) != 0 && errno == EINTR) {
  }
}

}  // namespace fl::host::sqlite
