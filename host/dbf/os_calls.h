// The operating-system calls of the DBF host, as a table of function pointers. The host makes
// every file, lock, directory and clock call through the table it was given, so a test can
// fail the nth write, fsync or rename, or run the clock of a bounded wait by itself.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>

namespace fl::host::dbf {

struct OsCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*pread)(int fd, void* buffer, size_t size, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, size_t size, off_t offset);
  int (*fsync)(int fd);
  int (*fstat)(int fd, struct stat* st);
  int (*fchmod)(int fd, mode_t mode);
  // -1 leaves the owner or the group as it is.
  int (*fchown)(int fd, uid_t owner, gid_t group);
  // F_OFD_SETLK, F_OFD_SETLKW and F_OFD_GETLK with the lock description.
  int (*fcntl_lock)(int fd, int command, struct flock* lock);
  // Replaces `to` atomically.
  int (*rename)(const char* from, const char* to);
  // Fails with EEXIST instead of replacing `to`.
  int (*rename_noreplace)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*mkdir)(const char* path, mode_t mode);
  int (*lstat)(const char* path, struct stat* st);
  // The canonical path into `resolved` (PATH_MAX bytes); nullptr with errno on failure.
  char* (*realpath)(const char* path, char* resolved);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  // Wall-clock seconds, for the header's date of last update.
  time_t (*time)(time_t* out);
  // A monotonic clock in milliseconds and a sleep, for bounded lock waits.
  int64_t (*monotonic_ms)();
  void (*sleep_ms)(int64_t ms);
};

// The calls of the running system.
const OsCalls& SystemCalls();

// The same calls for a host whose paths are library texts in code page 852: a path is turned
// into the system's UTF-8 on its way in, and names the system gives back (a canonical path, a
// directory's entries) into code page 852. A directory entry that code page 852 cannot write
// is out of the library's reach and is not listed.
const OsCalls& Cp852PathCalls();

}  // namespace fl::host::dbf
