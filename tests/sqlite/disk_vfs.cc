// The test VFS:
//   the plan        what is armed, and whether a call of a level fails now (Due)
//   system calls    the VFS below's open, pread, pwrite, ftruncate and fcntl, replaced while
//                   the object lives (xSetSystemCall)
//   file methods    each forwarded to the system's file, failed, or told to the disk
//   VFS methods     xOpen, xDelete, xAccess failed or told to the disk; the rest forwarded
#include "firma/tests/sqlite/disk_vfs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <map>

#include "firma/tests/support/fault_kinds.h"

namespace fl::testing {

namespace {

// ---- the plan ----

sqlite3_vfs* real = nullptr;
sqlite3_vfs vfs;
SimulatedDisk* disk = nullptr;
constexpr int kSqliteLayer = 2;

struct Plan {
  bool armed = false;
  DiskVfs::Level level = DiskVfs::Level::kMethod;
  int nth = 0;
  int failure = EIO;
  bool persistent = false;
  int seen = 0;
  bool fired = false;
  std::string fired_call;
};
Plan plan;

bool Due(DiskVfs::Level level, const char* call) {
  if (!plan.armed || plan.level != level) return false;
  ++plan.seen;
  if (plan.seen == plan.nth || (plan.persistent && plan.seen > plan.nth)) {
    if (!plan.fired) {
      plan.fired = true;
      plan.fired_call = std::string(call) + " #" + std::to_string(plan.seen);
    }
    return true;
  }
  return false;
}

// The code the system's VFS gives when the errno comes up in a method: a full disk on a write,
// a lock another holds (EACCES) on a lock, a failure of the method otherwise.
int Code(int io_error, bool writes, bool locks) {
  if (plan.failure == ENOSPC && writes) return SQLITE_FULL;
  if (plan.failure == EACCES && locks) return SQLITE_BUSY;
  return io_error;
}

// ---- system calls of the VFS below ----

std::map<std::string, sqlite3_syscall_ptr> originals;

template <typename F>
F Original(const char* name) {
  return reinterpret_cast<F>(originals.at(name));
}

bool SystemCallFails(const char* name) { return Due(DiskVfs::Level::kSystemCall, name); }

int SysOpen(const char* path, int flags, int mode) {
  if (plan.failure != kShortTransfer && SystemCallFails("open")) {
    errno = plan.failure;
    return -1;
  }
  return Original<int (*)(const char*, int, int)>("open")(path, flags, mode);
}

template <const char* kName, typename Buffer, typename Offset>
ssize_t SysTransfer(int fd, Buffer buffer, size_t size, Offset offset) {
  using Call = ssize_t (*)(int, Buffer, size_t, Offset);
  Call call = Original<Call>(kName);
  if ((plan.failure != kShortTransfer || size >= 2) && SystemCallFails(kName)) {
    if (plan.failure == kShortTransfer) return call(fd, buffer, size / 2, offset);
    errno = plan.failure;
    return -1;
  }
  return call(fd, buffer, size, offset);
}
constexpr char kPread[] = "pread";
constexpr char kPread64[] = "pread64";
constexpr char kPwrite[] = "pwrite";
constexpr char kPwrite64[] = "pwrite64";

int SysFtruncate(int fd, off_t size) {
  if (plan.failure != kShortTransfer && SystemCallFails("ftruncate")) {
    errno = plan.failure;
    return -1;
  }
  return Original<int (*)(int, off_t)>("ftruncate")(fd, size);
}

int SysFcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  if (plan.failure != kShortTransfer && SystemCallFails("fcntl")) {
    errno = plan.failure;
    return -1;
  }
  return Original<int (*)(int, int, ...)>("fcntl")(fd, command, argument);
}

void ReplaceSystemCalls() {
  const std::pair<const char*, sqlite3_syscall_ptr> replacements[] = {
      {"open", reinterpret_cast<sqlite3_syscall_ptr>(&SysOpen)},
      {"pread", reinterpret_cast<sqlite3_syscall_ptr>(&SysTransfer<kPread, void*, off_t>)},
      {"pread64", reinterpret_cast<sqlite3_syscall_ptr>(&SysTransfer<kPread64, void*, off64_t>)},
      {"pwrite", reinterpret_cast<sqlite3_syscall_ptr>(&SysTransfer<kPwrite, const void*, off_t>)},
      {"pwrite64",
       reinterpret_cast<sqlite3_syscall_ptr>(&SysTransfer<kPwrite64, const void*, off64_t>)},
      {"ftruncate", reinterpret_cast<sqlite3_syscall_ptr>(&SysFtruncate)},
      {"fcntl", reinterpret_cast<sqlite3_syscall_ptr>(&SysFcntl)},
  };
  for (const auto& [name, replacement] : replacements) {
    sqlite3_syscall_ptr original = real->xGetSystemCall(real, name);
    // A call this build does not make (pread where it makes pread64) is not there.
    if (original == nullptr) continue;
    originals[name] = original;
    EXPECT_EQ(real->xSetSystemCall(real, name, replacement), SQLITE_OK) << name;
  }
}

// ---- file methods ----

// A file of the VFS: its own header, the system's file right after it in the same block.
struct File {
  sqlite3_file base;
  int node;  // on the disk; -1 when not modelled
  bool main_db;
  // A journal made: its first sync syncs its directory too, as the system's VFS does it.
  bool sync_directory;
  char path[512];
  sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
// The system's file follows at an address fit for it.
static_assert(sizeof(File) % alignof(std::max_align_t) == 0 || sizeof(File) % 8 == 0);
File* Of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_file* R(sqlite3_file* f) { return Of(f)->Real(); }

std::map<File*, int> levels;  // of the main databases open

// A connection holding more than a shared lock is writing: what it reports is not stored yet.
void NoteLevels() {
  if (disk == nullptr) return;
  bool busy = false;
  for (const auto& [file, level] : levels) busy = busy || level > SQLITE_LOCK_SHARED;
  disk->Busy(kSqliteLayer, busy);
}

bool MethodFails(const char* name) { return Due(DiskVfs::Level::kMethod, name); }

int Close(sqlite3_file* f) {
  File* file = Of(f);
  auto it = levels.find(file);
  const bool wrote = it != levels.end() && it->second > SQLITE_LOCK_SHARED;
  if (it != levels.end()) levels.erase(it);
  NoteLevels();
  if (wrote && disk != nullptr) disk->Released();
  int rc = R(f)->pMethods->xClose(R(f));
  // The system's file is closed however closing fails.
  if (MethodFails("xClose")) return SQLITE_IOERR_CLOSE;
  return rc;
}
int Read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  if (MethodFails("xRead")) return Code(SQLITE_IOERR_READ, false, false);
  return R(f)->pMethods->xRead(R(f), out, n, at);
}
int Write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  if (MethodFails("xWrite")) return Code(SQLITE_IOERR_WRITE, true, false);
  int rc = R(f)->pMethods->xWrite(R(f), in, n, at);
  if (rc == SQLITE_OK && disk != nullptr) {
    disk->Wrote(Of(f)->node, uint64_t(at),
                std::string_view(static_cast<const char*>(in), size_t(n)));
  }
  return rc;
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (MethodFails("xTruncate")) return Code(SQLITE_IOERR_TRUNCATE, true, false);
  int rc = R(f)->pMethods->xTruncate(R(f), size);
  if (rc == SQLITE_OK && disk != nullptr) disk->Truncated(Of(f)->node, uint64_t(size));
  return rc;
}
int Sync(sqlite3_file* f, int flags) {
  if (MethodFails("xSync")) return Code(SQLITE_IOERR_FSYNC, true, false);
  int rc = R(f)->pMethods->xSync(R(f), flags);
  File* file = Of(f);
  if (rc == SQLITE_OK && disk != nullptr) {
    disk->Synced(file->node);
    if (file->sync_directory && file->node >= 0) disk->SyncedDirectoryOf(file->path);
  }
  if (rc == SQLITE_OK) file->sync_directory = false;
  return rc;
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  if (MethodFails("xFileSize")) return Code(SQLITE_IOERR_FSTAT, false, false);
  return R(f)->pMethods->xFileSize(R(f), size);
}
int Lock(sqlite3_file* f, int level) {
  if (MethodFails("xLock")) return Code(SQLITE_IOERR_LOCK, false, true);
  int rc = R(f)->pMethods->xLock(R(f), level);
  File* file = Of(f);
  if (rc == SQLITE_OK && file->main_db) {
    levels[file] = level;
    NoteLevels();
  }
  return rc;
}
int Unlock(sqlite3_file* f, int level) {
  if (MethodFails("xUnlock")) return Code(SQLITE_IOERR_UNLOCK, false, true);
  int rc = R(f)->pMethods->xUnlock(R(f), level);
  File* file = Of(f);
  if (rc == SQLITE_OK && file->main_db) {
    const bool wrote = levels[file] > SQLITE_LOCK_SHARED;
    levels[file] = level;
    NoteLevels();
    // A write transaction ends here, committed or rolled back.
    if (wrote && level <= SQLITE_LOCK_SHARED && disk != nullptr) disk->Released();
  }
  return rc;
}
int CheckReserved(sqlite3_file* f, int* out) {
  if (MethodFails("xCheckReservedLock")) {
    return Code(SQLITE_IOERR_CHECKRESERVEDLOCK, false, true);
  }
  return R(f)->pMethods->xCheckReservedLock(R(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
  return R(f)->pMethods->xFileControl(R(f), op, arg);
}
int SectorSize(sqlite3_file* f) { return R(f)->pMethods->xSectorSize(R(f)); }
int Characteristics(sqlite3_file* f) { return R(f)->pMethods->xDeviceCharacteristics(R(f)); }
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return R(f)->pMethods->xShmMap(R(f), region, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return R(f)->pMethods->xShmLock(R(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { R(f)->pMethods->xShmBarrier(R(f)); }
int ShmUnmap(sqlite3_file* f, int remove) { return R(f)->pMethods->xShmUnmap(R(f), remove); }
// No memory map: every page goes through Read and Write.
int Fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
  *out = nullptr;
  return SQLITE_OK;
}
int Unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

const sqlite3_io_methods kMethods = {
    3,        Close,         Read,        Write,      Truncate,        Sync,   FileSize, Lock,
    Unlock,   CheckReserved, FileControl, SectorSize, Characteristics, ShmMap, ShmLock,  ShmBarrier,
    ShmUnmap, Fetch,         Unfetch};

// ---- VFS methods ----

int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  File* file = Of(f);
  file->base.pMethods = nullptr;
  if (MethodFails("xOpen")) return SQLITE_CANTOPEN;
  // Temporary files, nameless or removed at their close, hold nothing after a power loss.
  const bool modelled = disk != nullptr && name != nullptr &&
                        (flags & SQLITE_OPEN_DELETEONCLOSE) == 0 &&
                        std::string_view(name).size() < sizeof file->path;
  const bool existed = modelled && disk->Exists(name);
  int rc = real->xOpen(real, name, file->Real(), flags, out_flags);
  if (rc != SQLITE_OK) return rc;
  file->base.pMethods = &kMethods;
  file->node = -1;
  file->main_db = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  const int type = flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL);
  file->sync_directory = (flags & SQLITE_OPEN_CREATE) != 0 && type != 0;
  file->path[0] = '\0';
  if (modelled) {
    std::snprintf(file->path, sizeof file->path, "%s", name);
    file->node = disk->Opened(name, !existed && (flags & SQLITE_OPEN_CREATE) != 0);
  }
  if (file->main_db) levels[file] = SQLITE_LOCK_NONE;
  return rc;
}
int Delete(sqlite3_vfs*, const char* name, int sync_directory) {
  if (MethodFails("xDelete")) return SQLITE_IOERR_DELETE;
  int rc = real->xDelete(real, name, sync_directory);
  if (rc == SQLITE_OK && disk != nullptr && disk->Exists(name)) {
    disk->Removed(name);
    if ((sync_directory & 1) != 0) disk->SyncedDirectoryOf(name);
  }
  return rc;
}
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  if (MethodFails("xAccess")) return SQLITE_IOERR_ACCESS;
  return real->xAccess(real, name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return real->xFullPathname(real, name, n, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return real->xDlOpen(real, name); }
void DlError(sqlite3_vfs*, int n, char* out) { real->xDlError(real, n, out); }
void (*DlSym(sqlite3_vfs*, void* handle, const char* name))(void) {
  return real->xDlSym(real, handle, name);
}
void DlClose(sqlite3_vfs*, void* handle) { real->xDlClose(real, handle); }
int Randomness(sqlite3_vfs*, int n, char* out) { return real->xRandomness(real, n, out); }
int Sleep(sqlite3_vfs*, int us) { return real->xSleep(real, us); }
int CurrentTime(sqlite3_vfs*, double* out) { return real->xCurrentTime(real, out); }
int LastError(sqlite3_vfs*, int n, char* out) { return real->xGetLastError(real, n, out); }
int CurrentTime64(sqlite3_vfs*, sqlite3_int64* out) { return real->xCurrentTimeInt64(real, out); }

}  // namespace

DiskVfs::DiskVfs() {
  real = sqlite3_vfs_find(nullptr);
  vfs = sqlite3_vfs{};
  vfs.iVersion = 2;
  vfs.szOsFile = int(sizeof(File)) + real->szOsFile;
  vfs.mxPathname = real->mxPathname;
  vfs.zName = "firma-disk";
  vfs.xOpen = Open;
  vfs.xDelete = Delete;
  vfs.xAccess = Access;
  vfs.xFullPathname = FullPathname;
  vfs.xDlOpen = DlOpen;
  vfs.xDlError = DlError;
  vfs.xDlSym = DlSym;
  vfs.xDlClose = DlClose;
  vfs.xRandomness = Randomness;
  vfs.xSleep = Sleep;
  vfs.xCurrentTime = CurrentTime;
  vfs.xGetLastError = LastError;
  vfs.xCurrentTimeInt64 = CurrentTime64;
  plan = Plan{};
  disk = nullptr;
  levels.clear();
  ReplaceSystemCalls();
  EXPECT_EQ(sqlite3_vfs_register(&vfs, /*makeDflt=*/1), SQLITE_OK);
}

DiskVfs::~DiskVfs() {
  sqlite3_vfs_unregister(&vfs);
  sqlite3_vfs_register(real, /*makeDflt=*/1);
  // The system calls of the VFS below as they were: those this object replaced, and no
  // other (the store's held directory replaces some of its own for the process's life).
  for (const auto& [name, original] : originals) real->xSetSystemCall(real, name.c_str(), original);
  originals.clear();
  disk = nullptr;
}

void DiskVfs::set_disk(SimulatedDisk* simulated) {
  disk = simulated;
  NoteLevels();
}

void DiskVfs::Arm(Level level, int nth, int failure, bool persistent) {
  plan = Plan{true, level, nth, failure, persistent, 0, false, ""};
}

void DiskVfs::Disarm() { plan.armed = false; }

int DiskVfs::seen() const { return plan.seen; }
bool DiskVfs::fired() const { return plan.fired; }
const std::string& DiskVfs::fired_call() const { return plan.fired_call; }

}  // namespace fl::testing
