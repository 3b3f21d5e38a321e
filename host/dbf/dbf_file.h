// Files and locks of the DBF host, over the OS-call table. Internal to the DBF host.
//
// Lock protocol. Every lock is an open-file-description lock (F_OFD_SETLK) on a byte range
// of the table's file, far beyond its data. OFD locks belong to the open file, not to the
// process: two work areas of one process open the file twice and exclude each other as two
// processes do, and closing one work area's file cannot drop the locks of another (POSIX
// record locks would do both wrong).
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
//     tests a record's lock byte (F_OFD_GETLK) instead of taking it, so nobody ever waits
//     for it. An update that replaces a file meanwhile leaves it reading the file it opened.
// A lock another user holds is waited for by asking again (PollWithin), within a bound. What a
// cursor holds of these locks, and how it goes from one state to the next, is its lock state
// (dbf_lock_state.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "firma/common/error.h"
#include "firma/common/function_ref.h"
#include "firma/host/dbf/dbf_code_page.h"
#include "firma/host/dbf/dbf_format.h"
#include "firma/host/dbf/os_calls.h"

namespace fl::host::dbf {

inline constexpr off_t kLockBase = 1'000'000'000;
inline constexpr off_t kAppendLockByte = kLockBase;
inline constexpr off_t kOpenLockByte = kLockBase - 1;
inline constexpr off_t kRecordRegionLength = 1'000'000'000;

inline off_t RecordLockByte(int64_t record) { return kLockBase + off_t(record); }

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

// An owned descriptor; closing it releases every lock taken through it.
class Fd {
 public:
  Fd() = default;
  Fd(const OsCalls* os, int fd) : os_(os), fd_(fd) {}
  Fd(Fd&& other) noexcept : os_(other.os_), fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset();

 private:
  const OsCalls* os_ = nullptr;
  int fd_ = -1;
};

// Reads up to `size` bytes at `offset`, fewer only at the end of the file; the count read.
// Raises an error of kind io on failure.
size_t ReadAt(const OsCalls& os, int fd, void* buffer, size_t size, uint64_t offset,
              std::string_view operation, std::string_view table, std::string_view path);
// Writes all `size` bytes at `offset`; raises an error of kind io on failure.
void WriteAt(const OsCalls& os, int fd, const void* buffer, size_t size, uint64_t offset,
             std::string_view operation, std::string_view table, std::string_view path);

// Makes what was written through `fd` durable: on the disk, readable after a power loss
// (fdatasync). Raises an error of kind io naming the file when the system cannot.
void SyncData(const OsCalls& os, int fd, std::string_view operation, std::string_view table,
              std::string_view path);
// Makes the entries of the directory open at `dir_fd` durable: a file created, renamed or
// removed in it, or a directory made there, survives a power loss only once its directory is
// synced. Raises an error of kind io naming the directory (`path`) when the system cannot.
void SyncDirectory(const OsCalls& os, int dir_fd, std::string_view operation,
                   std::string_view table, std::string_view path);
// A file opened with O_NONBLOCK, so that a FIFO or a device never kept the open waiting, made
// blocking again once it proved a regular file; raises an error of kind io on failure.
void ClearNonBlocking(const OsCalls& os, int fd, std::string_view operation, std::string_view table,
                      std::string_view path);

enum class LockMode { kShared, kExclusive };

// Asks once; true when granted, false when another open file holds a conflicting lock.
// Raises an error of kind io for any other failure.
[[nodiscard]] bool TryLock(const OsCalls& os, int fd, off_t start, off_t length, LockMode mode,
                           std::string_view table, std::string_view path);
// The one bounded wait of the DBF store: asks `attempt` until it answers true, pausing between
// asks (1 ms, doubling up to 50 ms) on the OS table's clock, and gives up once `wait` has
// passed. True when `attempt` answered true; it is asked at least once. Whatever `attempt`
// raises goes to the caller.
[[nodiscard]] bool PollWithin(const OsCalls& os, std::chrono::milliseconds wait,
                              FunctionRef<bool()> attempt);
// Asks for the lock (TryLock) until granted or until `wait` has passed (PollWithin).
[[nodiscard]] bool LockWithin(const OsCalls& os, int fd, off_t start, off_t length, LockMode mode,
                              std::chrono::milliseconds wait, std::string_view table,
                              std::string_view path);
// True when another open file holds a lock on part of the range; takes nothing and waits for
// nothing. Raises an error of kind io when the system cannot tell.
[[nodiscard]] bool HeldElsewhere(const OsCalls& os, int fd, off_t start, off_t length,
                                 std::string_view table, std::string_view path);
// Releases the range; never raises (a descriptor that is closed anyway releases it).
void Unlock(const OsCalls& os, int fd, off_t start, off_t length) noexcept;

// The directory of a native path ("/" for a file at the root).
std::string Directory(const std::string& path);
// The name of the entry after the last slash.
std::string BaseName(const std::string& path);
bool SameFile(const struct stat& a, const struct stat& b);

// Appends the names the open directory lists to `entries`; 0 when it listed them all, else the
// errno of the failure that cut the listing short.
int ReadEntries(const OsCalls& os, DIR* dir, std::vector<std::string>* entries);

// An open table file with its header read and checked.
struct OpenedFile {
  Fd fd;
  bool writable = false;
  struct stat st {};
  Layout layout;
  TableCodePage code_page;  // decided when first needed
};

// The header of the open file `st` describes, read and checked; raises an error of kind
// corrupt naming the file when it is damaged, of kind io when it cannot be read. Field names
// outside ASCII are read in the code page `code_page` decides.
Layout ReadLayout(const OsCalls& os, int fd, const struct stat& st, std::string_view operation,
                  const std::string& table, const std::string& path, TableCodePage& code_page);

// The header byte whose lowest bit announces a production index beside the table.
inline constexpr size_t kIndexFlagAt = 28;

class Dir;

// Why the table `file` in the directory `dir` must not be written: an index file of another
// program beside it, or the production index its header announces; empty when there is none.
std::string ForeignIndex(const Dir& dir, const std::string& file, bool production_flag,
                         std::string_view operation, std::string_view table);

}  // namespace fl::host::dbf
