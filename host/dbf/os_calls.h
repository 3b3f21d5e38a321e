// The operating-system calls of the DBF host, as a table of function pointers. The host makes
// every file, lock, directory and clock call through the table it was given, so a test can
// fail any call with any errno, drop what was not synced to play a power loss, or run the
// clock of a bounded wait by itself.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <iterator>
#include <string_view>
#include <tuple>

namespace fl::host::dbf {

struct OsCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*pread)(int fd, void* buffer, size_t size, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, size_t size, off_t offset);
  // Data and metadata on the disk (a directory: its entries).
  int (*fsync)(int fd);
  // The data on the disk, with what reading it back needs (the size), not the times.
  int (*fdatasync)(int fd);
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

// Every call of the table, in its order, and the calls' names: for a layer that wraps each
// call whatever the table holds (a test's fault injection). A call added to the table is added
// here too, or the assertion in os_calls.cc fails.
inline constexpr auto kOsCallMembers = std::tuple{
    &OsCalls::open,         &OsCalls::close,      &OsCalls::pread,    &OsCalls::pwrite,
    &OsCalls::fsync,        &OsCalls::fdatasync,  &OsCalls::fstat,    &OsCalls::fchmod,
    &OsCalls::fchown,       &OsCalls::fcntl_lock, &OsCalls::rename,   &OsCalls::rename_noreplace,
    &OsCalls::unlink,       &OsCalls::mkdir,      &OsCalls::lstat,    &OsCalls::realpath,
    &OsCalls::opendir,      &OsCalls::readdir,    &OsCalls::closedir, &OsCalls::time,
    &OsCalls::monotonic_ms, &OsCalls::sleep_ms};
inline constexpr std::string_view kOsCallNames[] = {
    "open",     "close",  "pread",        "pwrite",     "fsync",   "fdatasync",
    "fstat",    "fchmod", "fchown",       "fcntl_lock", "rename",  "rename_noreplace",
    "unlink",   "mkdir",  "lstat",        "realpath",   "opendir", "readdir",
    "closedir", "time",   "monotonic_ms", "sleep_ms"};
inline constexpr size_t kOsCallCount = std::tuple_size_v<decltype(kOsCallMembers)>;
static_assert(std::size(kOsCallNames) == kOsCallCount, "every call of the table has its name");

// The calls of the running system.
const OsCalls& SystemCalls();

// The same calls for a host whose paths are library texts in code page 852: a path is turned
// into the system's UTF-8 on its way in, and names the system gives back (a canonical path, a
// directory's entries) into code page 852. A directory entry that code page 852 cannot write
// is out of the library's reach and is not listed.
const OsCalls& Cp852PathCalls();

}  // namespace fl::host::dbf
