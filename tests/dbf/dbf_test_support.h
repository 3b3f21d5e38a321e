// Small data sets on disk for the DBF host's tests: a temporary root with a year directory,
// tables written byte by byte (independently of the engine), and Envs that fail the nth call,
// log the calls, or play a power loss.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firma/common/error.h"
#include "firma/host/backend.h"
#include "firma/host/dbf/dbf_backend.h"
#include "firma/host/env/env.h"
#include "firma/host/env/env_posix.h"
#include "firma/tests/support/fault_kinds.h"
#include "firma/tests/support/simulated_disk.h"
#include "firma/tests/support/test_helpers.h"

namespace fl::testing {

struct RawColumn {
  std::string name;
  char kind;
  int width;
  int decimals = 0;
};

// A dBase III file: version 0x03, code page 852, the records given as their field texts
// (each padded or cut to the width: blanks after text, before numbers); a record whose
// first text is "*" is marked deleted and the rest are its fields. Another version byte makes
// the header of another dialect of the same shape.
std::string RawTable(const std::vector<RawColumn>& columns,
                     const std::vector<std::vector<std::string>>& records, uint8_t version = 0x03);

// A memo file written byte by byte: dBase III (.dbt, 512-byte blocks, texts ended by two
// 0x1A), dBase IV (.dbt, the block size at offset 20, blocks marked FF FF 08 00 with the
// length, its 8 bytes included) or FoxPro (.fpt, big-endian next free block and block size,
// blocks typed 1 with the length of the text). Each text starts a new block.
enum class RawMemoLayout { kDbase3, kDbase4, kFoxPro };
struct RawMemo {
  std::string bytes;
  std::vector<uint32_t> blocks;  // the first block of each text
  uint32_t block_size = 0;
};
RawMemo RawMemoFile(RawMemoLayout layout, const std::vector<std::string>& texts,
                    uint32_t block_size = 0);
// The field text of a memo pointer: the block number right-aligned in ten digits, or in
// Visual FoxPro's four little-endian bytes.
std::string MemoPointer(uint32_t block);
std::string VfpMemoPointer(uint32_t block);

// The interpreter that sees Debian's packages (python3-dbf, python3-dbfread); empty when there
// is none.
std::string Python();
// Runs the script (written into the data set's root); its standard output and standard error,
// and the exit status in `status`.
std::string RunPython(const std::string& root, const std::string& script, int* status);

// A field of a table of any dialect, with its descriptor flags (Visual FoxPro: 0x01 system,
// 0x02 nullable, 0x04 binary, 0x0C autoincrement).
struct RawField {
  std::string name;
  char kind;
  int width;
  int decimals = 0;
  uint8_t flags = 0;
};

// A table of the version byte's dialect, code page 852: 32-byte field descriptors (Visual
// FoxPro's with each field's displacement and flags, and its 263 bytes after the terminator),
// or for dBase 7 (0x04, 0x8C) 68 header bytes before 48-byte descriptors; `tail` follows the
// terminator. Each record is given as the bytes of its fields, each of exactly the field's
// width; a record whose first entry is "*" is marked deleted.
std::string RawDialectTable(uint8_t version, const std::vector<RawField>& fields,
                            const std::vector<std::vector<std::string>>& records,
                            const std::string& tail = "");

// The bytes of binary fields: little-endian integers and doubles, a date-time as its Julian day
// number and milliseconds, and dBase 7's big-endian whole number with its sign bit inverted.
std::string Le32Bytes(int32_t v);
std::string Le64Bytes(int64_t v);
std::string DoubleBytes(double v);
std::string DateTimeBytes(int32_t julian_day, int32_t ms);
std::string Dbase7LongBytes(int32_t v);

// A path written with "/" as the store's messages name it: with the system's separator.
std::string Native(std::string path);

void WriteFile(const std::string& path, const std::string& bytes);
int64_t ModifiedNs(const std::string& path);
std::vector<std::string> ListDirectory(const std::string& dir);

// A root with the year directory 2024 (and 2023), removed at the end.
class DataSetDir {
 public:
  DataSetDir();

  const std::string& root() const { return root_.path(); }
  std::string year() const { return root_ / "2024"; }
  // Writes a file under the root; `relative` uses "/". The file's path, with the system's
  // separator, as the store's messages name it.
  std::string Put(const std::string& relative, const std::string& bytes) const;
  host::dbf::DbfOptions Options(host::Env* os = nullptr) const;

 private:
  TempDir root_;
};

// The error that `body` raised through the default handler, nothing when it returned: for the
// fault loops, where a failed OS call may be absorbed (a retry, a close after the data is
// safe). Where an error is certain, RaisedBy or ExpectRaises says so.
std::optional<Error> RaisedIfAny(const std::function<void()>& body);

// Every live record's values, as Repr, one row per record.
std::vector<std::vector<std::string>> Dump(host::Cursor& c);

// The Env whose calls of one kind, or of any kind, fail from the nth on, once or for good: with
// an errno (EIO, ENOSPC, EACCES, EINTR, ...), or cut short (kShortTransfer: a read or write moves
// half the bytes asked). Every call of the Env that can fail fails in its turn, but the clock's;
// a failed close closes the handle all the same, as the system does.
enum class OsCall {
  kNone,     // the calls of no kind below: only kAny counts them
  kOpen,     // OpenAt, OpenBeneath, OpenPath of anything but a directory
  kPread,    // ReadAt (and Read)
  kPwrite,   // WriteAt (and Write)
  kFsync,    // Sync and SyncData
  kRename,   // Rename and ReplaceFile
  kFcntl,    // Lock, Unlock and TestLock
  kFstat,    // Stat
  kClose,    // Close
  kOpenDir,  // the opens of a directory (OpenOptions::directory)
  kFstatat,  // StatAt
  kReaddir,  // List
  kAny,      // every call counts
};
struct OsFault {
  OsCall call = OsCall::kNone;
  int nth = 1;
  bool persistent = false;
  int error = EIO;
};
// Over the running system's Env, or over `below`.
host::Env& FaultyCalls();
host::Env& FaultyCallsOver(host::Env& below);
// Arms the fault and resets the counts; returns how many calls of the kind were seen since
// the previous arming.
int ArmFault(OsFault fault);
// Calls of the armed kind seen so far.
int SeenCalls();
bool FaultFired();
// The call the fault failed first ("WriteAt #12": the twelfth counted), empty before it fired.
const std::string& FaultedCall();

// The Env that runs every call on `below` and tells `disk` what each one changed: the
// power-loss layer of the DBF store. It also tells the disk when the store holds a record or
// append lock (SimulatedDisk::Busy). A directory's handle and a name relative to it are a path:
// the layer keeps the path of every handle it hands out, and asks the system for that of a
// directory opened elsewhere (the root a data set's host holds). One disk at a time; a call the
// layer does not model is a failure of the test.
host::Env& DiskCalls(SimulatedDisk& disk, host::Env& below);

// The Env that notes every call on a file, with its sizes and offsets ("ReadAt 4 at 4",
// "WriteAt 42 at 97", "Stat", "MakeBlocking", "Lock write 1000000000+1", "Unlock
// 1000000000+2", "TestLock 1000000001+1", "Sync", "SyncData"), every open, status and directory
// made with the call and the last part of the path ("OpenBeneath T.dbf", "StatAt T.dbf",
// "MakeDirectory Tabele"), every rename and replacement with the last parts of both ("Rename
// T.dbf.7.tmp T.dbf", "ReplaceFile T.dbf.7.tmp T.dbf"), and every directory listing ("List").
host::Env& LoggedCalls();
// The calls noted since the last call of TakeCallLog.
std::vector<std::string> TakeCallLog();

}  // namespace fl::testing
