// A VFS over the system's default one that fails the nth write SQLite makes to any file (the
// database, its journal), as a disk that has no room left: for the tests of what a store holds
// after a write it could not make. It syncs nothing.
#pragma once

#include <sqlite3.h>

namespace fl::testing {

// While the object lives, connections opened without a VFS of their own write through it.
// Not for use by two threads at once.
class FaultVfs {
 public:
  FaultVfs();
  ~FaultVfs();
  FaultVfs(const FaultVfs&) = delete;
  FaultVfs& operator=(const FaultVfs&) = delete;

  // From now on the nth write fails with SQLITE_FULL, once, or that one and every later one
  // when `full`; counting starts again.
  void Arm(int nth, bool full);
  // No write fails any more.
  void Disarm();
  // Whether an armed write failed.
  bool fired() const;
};

}  // namespace fl::testing
