// A VFS over the system's default one, for the tests of what SQLite stores when its calls fail
// or the power goes:
//   - it fails the nth call of one of its methods (xOpen, xDelete, xAccess, xRead, xWrite,
//     xTruncate, xSync, xFileSize, xLock, xUnlock, xCheckReservedLock), once or from then on,
//     with the code the system's VFS gives for the errno (SQLITE_FULL for ENOSPC on a write,
//     SQLITE_BUSY for EACCES on a lock, an SQLITE_IOERR_... otherwise);
//   - or the nth system call of the VFS below (open, pread, pwrite, ftruncate, fcntl) with an
//     errno, or cut short (kShortTransfer), which that VFS must ask again;
//   - it tells a simulated disk what each call changed (writes, truncations, syncs, files
//     created and removed), as the system's VFS does it: a journal created is synced into its
//     directory at its first sync, and a removal asked with a sync of the directory is synced;
//   - it tells the disk when a connection holds more than a shared lock: a change is being
//     made then.
#pragma once

#include <sqlite3.h>

#include <string>

#include "firma/tests/support/simulated_disk.h"

namespace fl::testing {

// While the object lives, connections opened without a VFS of their own go through it. One at
// a time, and not for two threads at once.
class DiskVfs {
 public:
  DiskVfs();
  ~DiskVfs();
  DiskVfs(const DiskVfs&) = delete;
  DiskVfs& operator=(const DiskVfs&) = delete;

  // The disk told of every change under its root; nullptr for none.
  void set_disk(SimulatedDisk* disk);

  enum class Level { kMethod, kSystemCall };
  // From now on the nth call of the level fails with `failure` (an errno, or kShortTransfer,
  // which only pread and pwrite take), once or, when `persistent`, with every call after it;
  // counting starts again.
  void Arm(Level level, int nth, int failure, bool persistent);
  void Disarm();
  // Calls of the armed level seen since it was armed.
  int seen() const;
  bool fired() const;
  // The call that failed first ("xWrite #12"), empty before one did.
  const std::string& fired_call() const;
};

}  // namespace fl::testing
