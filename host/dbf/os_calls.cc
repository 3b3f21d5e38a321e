#include "host/dbf/os_calls.h"

#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace fl::host::dbf {

namespace {

int SysOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int SysFcntlLock(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }
int SysRenameNoReplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int64_t SysMonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
void SysSleepMs(int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

const OsCalls& SystemCalls() {
  static const OsCalls calls = {
      .open = SysOpen,
      .close = ::close,
      .pread = ::pread,
      .pwrite = ::pwrite,
      .fsync = ::fsync,
      .fstat = ::fstat,
      .fchmod = ::fchmod,
      .fcntl_lock = SysFcntlLock,
      .rename = ::rename,
      .rename_noreplace = SysRenameNoReplace,
      .unlink = ::unlink,
      .mkdir = ::mkdir,
      .lstat = ::lstat,
      .realpath = ::realpath,
      .opendir = ::opendir,
      .readdir = ::readdir,
      .closedir = ::closedir,
      .time = ::time,
      .monotonic_ms = SysMonotonicMs,
      .sleep_ms = SysSleepMs,
  };
  return calls;
}

}  // namespace fl::host::dbf
