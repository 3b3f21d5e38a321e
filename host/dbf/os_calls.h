// The operating-system calls of the DBF host, as a table of function pointers. The host makes
// every file, lock, directory and clock call through the table it was given, so a test can
// fail any call with any errno, drop what was not synced to play a power loss, or run the
// clock of a bounded wait by itself. Files are opened, created, renamed and removed only
// relative to a directory descriptor.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <iterator>
#include <string_view>
#include <tuple>

namespace fl::host::dbf {

struct OsCalls {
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
  // The canonical path into `resolved` (PATH_MAX bytes); nullptr with errno on failure.
  char* (*realpath)(const char* path, char* resolved);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  // Paths relative to a directory descriptor: every file of a data set is reached from the
  // descriptor of its root, never by a path the system resolves again (dbf_paths.h).
  int (*openat)(int dir, const char* path, int flags, mode_t mode);
  // The system's openat2 with `how` (RESOLVE_BENEATH and the like); -1 with ENOSYS where the
  // kernel has none, or EPERM where a filter forbids it.
  int (*openat2)(int dir, const char* path, struct open_how* how, size_t size);
  int (*fstatat)(int dir, const char* path, struct stat* st, int flags);
  // The link's text, not terminated; the bytes written, or -1 with errno.
  ssize_t (*readlinkat)(int dir, const char* path, char* buffer, size_t size);
  // With flags 0 replaces `to` atomically; with RENAME_NOREPLACE fails with EEXIST instead.
  int (*renameat2)(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
  int (*unlinkat)(int dir, const char* path, int flags);
  int (*mkdirat)(int dir, const char* path, mode_t mode);
  // Lists the directory open at `fd`, which closedir then closes.
  DIR* (*fdopendir)(int fd);
  // F_SETFL: the file status flags (O_NONBLOCK cleared once a file proves regular).
  int (*fcntl_setfl)(int fd, int flags);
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
    &OsCalls::close,       &OsCalls::pread,    &OsCalls::pwrite,       &OsCalls::fsync,
    &OsCalls::fdatasync,   &OsCalls::fstat,    &OsCalls::fchmod,       &OsCalls::fchown,
    &OsCalls::fcntl_lock,  &OsCalls::realpath, &OsCalls::readdir,      &OsCalls::closedir,
    &OsCalls::openat,      &OsCalls::openat2,  &OsCalls::fstatat,      &OsCalls::readlinkat,
    &OsCalls::renameat2,   &OsCalls::unlinkat, &OsCalls::mkdirat,      &OsCalls::fdopendir,
    &OsCalls::fcntl_setfl, &OsCalls::time,     &OsCalls::monotonic_ms, &OsCalls::sleep_ms};
inline constexpr std::string_view kOsCallNames[] = {
    "close",   "pread",     "pwrite",      "fsync",      "fdatasync",    "fstat",
    "fchmod",  "fchown",    "fcntl_lock",  "realpath",   "readdir",      "closedir",
    "openat",  "openat2",   "fstatat",     "readlinkat", "renameat2",    "unlinkat",
    "mkdirat", "fdopendir", "fcntl_setfl", "time",       "monotonic_ms", "sleep_ms"};
inline constexpr size_t kOsCallCount = std::tuple_size_v<decltype(kOsCallMembers)>;
static_assert(std::size(kOsCallNames) == kOsCallCount, "every call of the table has its name");

// The calls of the running system.
const OsCalls& SystemCalls();

// The same calls for a host whose paths are library texts in code page 852: a path is turned
// into the system's UTF-8 on its way in, and names the system gives back (a canonical path, a
// link's text, a directory's entries) into code page 852. A directory entry that code page 852
// cannot write is out of the library's reach and is not listed.
const OsCalls& Cp852PathCalls();

}  // namespace fl::host::dbf
