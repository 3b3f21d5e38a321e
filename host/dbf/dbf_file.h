// Files and locks of the DBF host, over its Env. Internal to the DBF host.
//
// Lock protocol. Every lock is a byte-range lock of the Env (host/env/env.h) on a range of the
// table's file, far beyond its data. Such a lock belongs to the open file, not to the process:
// two work areas of one process open the file twice and exclude each other as two processes
// do, and closing one work area's file cannot drop the locks of another.
//   - Record n is locked with an exclusive lock on byte kLockBase + n, the region that
//     dBase-compatible programs use, so they exclude us and we them.
//   - The append lock is byte kLockBase (record 0). An appender holds it while it reads the
//     record count, writes the record and then the count, so two appenders never take one
//     slot. A writer of memo texts holds it while it reads the memo file's next free block,
//     writes its blocks and moves that pointer, so two writers never take one block.
//   - Every open table holds a shared lock on the open byte kLockBase - 1. A structure update
//     takes it exclusively, and the whole record region with it: it succeeds only when no
//     work area anywhere has the table open, and while it holds them nobody opens it.
//   - A store opened read-only takes none of these: it opens files for reading only, and
//     tests a record's lock byte instead of taking it, so nobody ever waits for it (where the
//     system cannot test a lock, it takes the byte without waiting and releases it at once).
//     An update that replaces a file meanwhile leaves it reading the file it opened.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "firma/common/error.h"
#include "firma/host/dbf/dbf_code_page.h"
#include "firma/host/dbf/dbf_format.h"
#include "firma/host/env/env.h"

namespace fl::host::dbf {

inline constexpr int64_t kLockBase = 1'000'000'000;
inline constexpr int64_t kAppendLockByte = kLockBase;
inline constexpr int64_t kOpenLockByte = kLockBase - 1;
inline constexpr int64_t kRecordRegionLength = 1'000'000'000;

inline int64_t RecordLockByte(int64_t record) { return kLockBase + record; }

// The one translation of errno into an error of the host. `busy` is the kind of EAGAIN, EACCES
// and EDEADLK, whose meaning only the call site knows: kLocked where a lock was asked for (held
// by another), kIo elsewhere (a permission refused).
Error PosixError(std::string_view operation, std::string_view table, std::string_view path,
                 std::string_view what, int err, ErrorKind busy = ErrorKind::kIo);
// The same for a file opened beneath the data set's root (dbf_paths.h): a symbolic link met on
// the way, where the path was found free of links, was put there meanwhile, and is refused
// with an error of kind argument.
[[noreturn]] void RaiseBeneath(std::string_view operation, std::string_view table,
                               std::string_view path, std::string_view what, int err);

// An owned handle; closing it releases every lock taken through it.
using Fd = OwnedHandle;

// The wall clock's seconds, for the header's date of last update.
inline std::time_t WallTime(Env& os) { return std::chrono::system_clock::to_time_t(os.Now()); }

// Reads up to `size` bytes at `offset`, fewer only at the end of the file; the count read.
// Raises an error of kind io on failure.
size_t ReadAt(Env& os, Handle fd, void* buffer, size_t size, uint64_t offset,
              std::string_view operation, std::string_view table, std::string_view path);
// Writes all `size` bytes at `offset`; raises an error of kind io on failure.
void WriteAt(Env& os, Handle fd, const void* buffer, size_t size, uint64_t offset,
             std::string_view operation, std::string_view table, std::string_view path);

// Makes what was written through `fd` durable: on the disk, readable after a power loss
// (Env::SyncData). Raises an error of kind io naming the file when the system cannot.
void SyncData(Env& os, Handle fd, std::string_view operation, std::string_view table,
              std::string_view path);
// Makes the entries of the directory open at `dir` durable: a file created, renamed or
// removed in it, or a directory made there, survives a power loss only once its directory is
// synced. Raises an error of kind io naming the directory (`path`) when the system cannot.
void SyncDirectory(Env& os, Handle dir, std::string_view operation, std::string_view table,
                   std::string_view path);
// A file opened with OpenOptions::no_wait, so that a FIFO or a device never kept the open
// waiting, made blocking again once it proved a regular file; raises an error of kind io on
// failure.
void ClearNonBlocking(Env& os, Handle fd, std::string_view operation, std::string_view table,
                      std::string_view path);

using host::LockMode;

// Asks once; true when granted, false when another open file holds a conflicting lock.
// Raises an error of kind io for any other failure.
[[nodiscard]] bool TryLock(Env& os, Handle fd, int64_t start, int64_t length, LockMode mode,
                           std::string_view table, std::string_view path);
// Asks until granted or until `wait_ms` have passed on the Env's clock.
[[nodiscard]] bool LockWithin(Env& os, Handle fd, int64_t start, int64_t length, LockMode mode,
                              int64_t wait_ms, std::string_view table, std::string_view path);
// True when another open file holds a lock on part of the range; takes nothing and waits for
// nothing. Raises an error of kind io when the system cannot tell.
[[nodiscard]] bool HeldElsewhere(Env& os, Handle fd, int64_t start, int64_t length,
                                 std::string_view table, std::string_view path);
// Releases the range; never raises (a descriptor that is closed anyway releases it).
void Unlock(Env& os, Handle fd, int64_t start, int64_t length) noexcept;

// The directory of a native path ("/" for a file at the root).
std::string Directory(const std::string& path);
// The name of the entry after the last slash.
std::string BaseName(const std::string& path);
bool SameFile(const FileInfo& a, const FileInfo& b);

// An open table file with its header read and checked.
struct OpenedFile {
  Fd fd;
  bool writable = false;
  FileInfo st;
  Layout layout;
  TableCodePage code_page;  // decided when first needed
};

// The header of the open file `st` describes, read and checked; raises an error of kind
// corrupt naming the file when it is damaged, of kind io when it cannot be read. Field names
// outside ASCII are read in the code page `code_page` decides.
Layout ReadLayout(Env& os, Handle fd, const FileInfo& st, std::string_view operation,
                  const std::string& table, const std::string& path, TableCodePage& code_page);

// The header byte whose lowest bit announces a production index beside the table.
inline constexpr size_t kIndexFlagAt = 28;

class Dir;

// Why the table `file` in the directory `dir` must not be written: an index file of another
// program beside it, or the production index its header announces; empty when there is none.
std::string ForeignIndex(const Dir& dir, const std::string& file, bool production_flag,
                         std::string_view operation, std::string_view table);

}  // namespace fl::host::dbf
