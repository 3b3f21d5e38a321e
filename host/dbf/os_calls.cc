/*
 * Fills the host's table of system calls twice: with the calls as they are, and with path calls
 * that translate between code page 852 and UTF-8. The second table starts as a copy of the first,
 * so calls that work on descriptors alone are shared. Paths go through Native on the way in; names
 * coming back must convert exactly, or the call fails with EILSEQ, except that a directory listing
 * passes over the entry. Each table is built on its first use and constant afterwards.
 */
#include "firma/host/dbf/os_calls.h"

#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "firma/common/cp852.h"

namespace fl::host::dbf {

// A member missing from kOsCallMembers would escape every layer that wraps the table.
static_assert(sizeof(OsCalls) == kOsCallCount * sizeof(void (*)()),
              "kOsCallMembers lists every call of OsCalls");

namespace {

int SysFcntlLock(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }
// openat is variadic and has no fixed signature for the table, hence the wrapper; the system reads
// `mode` only when the flags can create a file.
int SysOpenat(int dir, const char* path, int flags, mode_t mode) {
  return ::openat(dir, path, flags, mode);
}
int SysOpenat2(int dir, const char* path, struct open_how* how, size_t size) {
#ifdef SYS_openat2
  return int(::syscall(SYS_openat2, dir, path, how, size));
#else
  // Built without the call's number, this answers as a kernel lacking openat2 does, so callers
  // meet one case, not two.
  errno = ENOSYS;
  return -1;
#endif
}
int SysRenameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  return ::renameat2(from_dir, from, to_dir, to, flags);
}
int SysFcntlSetfl(int fd, int flags) { return ::fcntl(fd, F_SETFL, flags); }
int64_t SysMonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
void SysSleepMs(int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A path relative to a directory descriptor, as the system names it.
std::string Native(const char* path) { return Cp852ToUtf8(path); }

// The string from Native is a temporary that lives until the end of the full expression, so its
// c_str() holds for the whole call.
int Cp852Openat(int dir, const char* path, int flags, mode_t mode) {
  return ::openat(dir, Native(path).c_str(), flags, mode);
}
int Cp852Openat2(int dir, const char* path, struct open_how* how, size_t size) {
  return SysOpenat2(dir, Native(path).c_str(), how, size);
}
int Cp852Fstatat(int dir, const char* path, struct stat* st, int flags) {
  return ::fstatat(dir, Native(path).c_str(), st, flags);
}
int Cp852Renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  return ::renameat2(from_dir, Native(from).c_str(), to_dir, Native(to).c_str(), flags);
}
int Cp852Unlinkat(int dir, const char* path, int flags) {
  return ::unlinkat(dir, Native(path).c_str(), flags);
}
int Cp852Mkdirat(int dir, const char* path, mode_t mode) {
  return ::mkdirat(dir, Native(path).c_str(), mode);
}

// The link's text in code page 852; one that code page 852 cannot write leads nowhere the
// library can name.
ssize_t Cp852Readlinkat(int dir, const char* path, char* buffer, size_t size) {
  // The UTF-8 text may be longer than the caller's buffer though its translation fits: four
  // letters, three of them Polish, take 7 bytes here and 4 in code page 852.
  char native[PATH_MAX];
  ssize_t n = ::readlinkat(dir, Native(path).c_str(), native, sizeof native);
  if (n < 0) return n;
  std::optional<std::string> text = Utf8ToCp852Exact(std::string(native, size_t(n)));
  if (!text) {
    errno = EILSEQ;
    return -1;
  }
  // As with readlinkat itself, a longer text is cut without an error; a result equal to `size` may
  // mean a cut one.
  size_t copied = std::min(text->size(), size);
  std::memcpy(buffer, text->data(), copied);
  return ssize_t(copied);
}

char* Cp852Realpath(const char* path, char* resolved) {
  char native[PATH_MAX];
  if (::realpath(Native(path).c_str(), native) == nullptr) return nullptr;
  std::optional<std::string> text = Utf8ToCp852Exact(native);
  // The terminator needs a byte too: with a PATH_MAX of 4096 the longest text that passes has
  // 4095.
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
  // The end of the directory or a failure, as for readdir; errno tells them apart only if the
  // caller cleared it first.
  return nullptr;
}

}  // namespace

const OsCalls& SystemCalls() {
  static const OsCalls calls = {
      .close = ::close,
      .pread = ::pread,
      .pwrite = ::pwrite,
      .fsync = ::fsync,
      .fdatasync = ::fdatasync,
      .fstat = ::fstat,
      .fchmod = ::fchmod,
      .fchown = ::fchown,
      .fcntl_lock = SysFcntlLock,
      .realpath = ::realpath,
      .readdir = ::readdir,
      .closedir = ::closedir,
      .openat = SysOpenat,
      .openat2 = SysOpenat2,
      .fstatat = ::fstatat,
      .readlinkat = ::readlinkat,
      .renameat2 = SysRenameat2,
      .unlinkat = ::unlinkat,
      .mkdirat = ::mkdirat,
      .fdopendir = ::fdopendir,
      .fcntl_setfl = SysFcntlSetfl,
      .time = ::time,
      .monotonic_ms = SysMonotonicMs,
      .sleep_ms = SysSleepMs,
  };
  return calls;
}

const OsCalls& Cp852PathCalls() {
  // A call added to OsCalls reaches this table through the copy; one that takes or returns a path
  // needs its own replacement below.
  static const OsCalls calls = [] {
    OsCalls c = SystemCalls();
    c.realpath = Cp852Realpath;
    c.readdir = Cp852Readdir;
    c.openat = Cp852Openat;
    c.openat2 = Cp852Openat2;
    c.fstatat = Cp852Fstatat;
    c.readlinkat = Cp852Readlinkat;
    c.renameat2 = Cp852Renameat2;
    c.unlinkat = Cp852Unlinkat;
    c.mkdirat = Cp852Mkdirat;
    return c;
  }();
  return calls;
}

}  // namespace fl::host::dbf
