#include "firma/host/dbf/os_calls.h"

#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "firma/common/cp852.h"

namespace fl::host::dbf {

// A member missing from kOsCallMembers would escape every layer that wraps the table.
static_assert(sizeof(OsCalls) == kOsCallCount * sizeof(void (*)()),
              "kOsCallMembers lists every call of OsCalls");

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

std::string Native(const char* path) { return Cp852ToUtf8(path); }

int Cp852Open(const char* path, int flags, mode_t mode) {
  return ::open(Native(path).c_str(), flags, mode);
}
int Cp852Rename(const char* from, const char* to) {
  return ::rename(Native(from).c_str(), Native(to).c_str());
}
int Cp852RenameNoReplace(const char* from, const char* to) {
  return SysRenameNoReplace(Native(from).c_str(), Native(to).c_str());
}
int Cp852Unlink(const char* path) { return ::unlink(Native(path).c_str()); }
int Cp852Mkdir(const char* path, mode_t mode) { return ::mkdir(Native(path).c_str(), mode); }
int Cp852Lstat(const char* path, struct stat* st) { return ::lstat(Native(path).c_str(), st); }
DIR* Cp852Opendir(const char* path) { return ::opendir(Native(path).c_str()); }

char* Cp852Realpath(const char* path, char* resolved) {
  char native[PATH_MAX];
  if (::realpath(Native(path).c_str(), native) == nullptr) return nullptr;
  std::optional<std::string> text = Utf8ToCp852Exact(native);
  if (!text || text->size() >= PATH_MAX) {
    errno = EILSEQ;
    return nullptr;
  }
  std::memcpy(resolved, text->c_str(), text->size() + 1);
  return resolved;
}

struct dirent* Cp852Readdir(DIR* dir) {
  while (struct dirent* entry = ::readdir(dir)) {
    std::optional<std::string> name = Utf8ToCp852Exact(entry->d_name);
    if (!name) continue;
    // Code page 852 takes one byte a character, never more than UTF-8, so it fits in place.
    std::memcpy(entry->d_name, name->c_str(), name->size() + 1);
    return entry;
  }
  return nullptr;
}

}  // namespace

const OsCalls& SystemCalls() {
  static const OsCalls calls = {
      .open = SysOpen,
      .close = ::close,
      .pread = ::pread,
      .pwrite = ::pwrite,
      .fsync = ::fsync,
      .fdatasync = ::fdatasync,
      .fstat = ::fstat,
      .fchmod = ::fchmod,
      .fchown = ::fchown,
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

const OsCalls& Cp852PathCalls() {
  static const OsCalls calls = [] {
    OsCalls c = SystemCalls();
    c.open = Cp852Open;
    c.rename = Cp852Rename;
    c.rename_noreplace = Cp852RenameNoReplace;
    c.unlink = Cp852Unlink;
    c.mkdir = Cp852Mkdir;
    c.lstat = Cp852Lstat;
    c.realpath = Cp852Realpath;
    c.opendir = Cp852Opendir;
    c.readdir = Cp852Readdir;
    return c;
  }();
  return calls;
}

}  // namespace fl::host::dbf
