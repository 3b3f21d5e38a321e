// Internal to the SQLite store: record locks that exclude other processes and other cursors
// of the same process.
//
// The protocol. Every database has a side file, the record-lock file (its path followed by
// "-reclock"); it holds no data. The lock of record R of table T is an exclusive lock of one
// byte of that file, at an offset computed from T and R. Locks are the Env's byte-range locks
// (host/env/env.h):
// - they belong to the open file, not to the process, so two cursors of one process, each
//   with an open file of its own, exclude each other as two processes do;
// - closing another handle of the file does not drop them;
// - the system releases them when the process ends, however it ends, so a crashed process
//   never leaves a record locked.
// A lock is only ever asked for without waiting; waiting is a loop of tries with a bound, so
// the database's own lock is never held while a record lock is awaited. Writes made under a
// record lock are committed before the lock is released, so whoever takes it next reads
// them. Distinct records whose offsets collide would merely exclude each other; offsets are
// 62-bit hashes, so that does not happen in practice.
//
// A forked child shares its parent's descriptions, and so its locks; the store's users fork
// before they open a store, never while holding a lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "firma/host/env/env.h"

namespace fl::host::sqlite {

// The offset of the lock byte of record `rowid` of `table` (matched without regard to case).
uint64_t LockOffset(std::string_view table, int64_t rowid);

// The record-lock file is `name` in the database's directory, held open at `directory`
// (Connection::directory, a handle of Env::Default(), whose calls `env` makes or passes on),
// and `path` names it in messages. It is opened relative to that
// handle, never through a symbolic link, and never waited on.

// Whether another open file holds the lock of record `rowid` of `table` in the record-lock
// file. Opens the file for reading only and never creates it (without the file nobody holds a
// lock); takes no lock where the system can test one (Env::CanTestLocks), and elsewhere takes it
// without waiting and releases it at once. Raises naming the database when the system cannot
// tell.
[[nodiscard]] bool RecordHeldElsewhere(Env& env, Handle directory, const std::string& name,
                                       const std::string& path, const std::string& database,
                                       std::string_view table, int64_t rowid);

// One open file of the record-lock file; holds the locks its owner takes.
class RecordLocks {
 public:
  // Opens (and creates) the lock file; raises naming the database when it cannot.
  RecordLocks(Env& env, Handle directory, const std::string& name, std::string path,
              std::string database);
  ~RecordLocks();
  RecordLocks(const RecordLocks&) = delete;
  RecordLocks& operator=(const RecordLocks&) = delete;

  // Asks once; true when the lock is now held through this open file. Raises when the system
  // refuses for another reason than a conflicting lock.
  [[nodiscard]] bool TryLock(std::string_view table, int64_t rowid);
  void Unlock(std::string_view table, int64_t rowid);

 private:
  Env& env_;
  std::string path_;
  std::string database_;
  OwnedHandle fd_;
};

}  // namespace fl::host::sqlite
