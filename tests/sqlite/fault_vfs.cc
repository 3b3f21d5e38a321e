/*
 * Registers a VFS as SQLite's default that hands calls on to the system's VFS, except that a
 * chosen write answers SQLITE_FULL, syncs do nothing and memory mapping is declined. SQLite opens
 * a file through Open and from then on reaches it through kMethods, whose functions find the
 * system's file behind the header. Arm, Write and fired work on variables shared by the whole file
 * and held without a lock, so two objects alive at once, or two threads, would mix up their
 * counts.
 */
#include "firma/tests/sqlite/fault_vfs.h"

#include <gtest/gtest.h>

namespace fl::testing {

namespace {

// The state of the one VFS: its own fields, the system's VFS it forwards to, what is armed.
sqlite3_vfs* real = nullptr;
// SQLite keeps the pointer it is given at registration, so this has to outlive the constructor.
sqlite3_vfs vfs;
int armed_nth = 0;  // 0: nothing armed
bool armed_full = false;
int seen = 0;
// Survives Disarm and is cleared by Arm, so a test may ask fired() on either side of disarming.
bool did_fire = false;

// A file of the VFS: its own header, the system's file right after it in the same block.
struct File {
  // Has to come first: SQLite knows the block as an sqlite3_file and reads pMethods at its start.
  sqlite3_file base;
  sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
File* Of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_file* R(sqlite3_file* f) { return Of(f)->Real(); }

// Counts a write while something is armed and decides its fate. With Arm(3, false) writes 1 and 2
// pass, 3 fails and 4 passes; with Arm(3, true) 4 and the later ones fail too.
bool WriteFails() {
  if (armed_nth == 0) return false;
  ++seen;
  if (seen == armed_nth || (armed_full && seen > armed_nth)) {
    did_fire = true;
    return true;
  }
  return false;
}

int Close(sqlite3_file* f) { return R(f)->pMethods->xClose(R(f)); }
int Read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  return R(f)->pMethods->xRead(R(f), out, n, at);
}
int Write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  // The refused write does not reach the system's file, not even in part.
  if (WriteFails()) return SQLITE_FULL;
  return R(f)->pMethods->xWrite(R(f), in, n, at);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) { return R(f)->pMethods->xTruncate(R(f), size); }
// What the tests compare is what the database holds, not what survives a power loss: the
// syncs are left out, which spares the runs their time.
int Sync(sqlite3_file*, int) { return SQLITE_OK; }
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return R(f)->pMethods->xFileSize(R(f), size); }
int Lock(sqlite3_file* f, int level) { return R(f)->pMethods->xLock(R(f), level); }
int Unlock(sqlite3_file* f, int level) { return R(f)->pMethods->xUnlock(R(f), level); }
int CheckReserved(sqlite3_file* f, int* out) {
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

// The entries go by position: Lock and Unlock have the same signature, so swapping them would
// still compile. Version 3 is what makes SQLite look at Fetch and Unfetch.
const sqlite3_io_methods kMethods = {
    3,        Close,         Read,        Write,      Truncate,        Sync,   FileSize, Lock,
    Unlock,   CheckReserved, FileControl, SectorSize, Characteristics, ShmMap, ShmLock,  ShmBarrier,
    ShmUnmap, Fetch,         Unfetch};

// SQLite may call xClose even after a failed open if pMethods is set. It is therefore null until
// the system's open has succeeded, and Close is not run on a file that did not open.
int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  File* file = Of(f);
  file->base.pMethods = nullptr;
  int rc = real->xOpen(real, name, file->Real(), flags, out_flags);
  if (rc == SQLITE_OK) file->base.pMethods = &kMethods;
  return rc;
}
int Delete(sqlite3_vfs*, const char* name, int sync) { return real->xDelete(real, name, sync); }
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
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

FaultVfs::FaultVfs() {
  // Asked before the registration below; afterwards the default would be this VFS, which would
  // forward to itself.
  real = sqlite3_vfs_find(nullptr);
  vfs = sqlite3_vfs{};
  vfs.iVersion = 2;
  // SQLite allocates this many bytes for each file, so the system's part must be counted in for
  // File::Real() to point inside the block.
  vfs.szOsFile = int(sizeof(File)) + real->szOsFile;
  vfs.mxPathname = real->mxPathname;
  vfs.zName = "firma-fault";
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
  Disarm();
  EXPECT_EQ(sqlite3_vfs_register(&vfs, /*makeDflt=*/1), SQLITE_OK);
}

// Once the default VFS is unregistered SQLite picks some other one, so the system's is named the
// default again explicitly.
FaultVfs::~FaultVfs() {
  sqlite3_vfs_unregister(&vfs);
  sqlite3_vfs_register(real, /*makeDflt=*/1);
}

void FaultVfs::Arm(int nth, bool full) {
  armed_nth = nth;
  armed_full = full;
  seen = 0;
  did_fire = false;
}

void FaultVfs::Disarm() { armed_nth = 0; }

bool FaultVfs::fired() const { return did_fire; }

}  // namespace fl::testing
