// The DBF host's test support:
//   raw tables and memo files   written byte by byte, independently of the engine
//   data sets on disk           DataSetDir, Dump, RaisedIfAny
//   faults                      any call of the Env failing in turn (FaultyCalls)
//   the power-loss layer        what each call changed, told to a simulated disk (DiskCalls)
//   the call log                LoggedCalls
#include "firma/tests/dbf/dbf_test_support.h"

#include "firma/host/paths/path_rules.h"

#if FIRMA_HAVE_POSIX_FILES
#include <limits.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <tuple>
#include <type_traits>
#include <utility>

#include "firma/host/dbf/dbf_file.h"
#include "firma/host/env/env_posix.h"

namespace fl::testing {

// Builds the whole table in memory: header, one descriptor per column, then the records. Two
// columns of widths 5 and 8 give a header length of 32 + 64 + 1 = 97 and a record length of 1 + 5
// + 8 = 14, the extra byte being the deletion mark. A value missing at the end of a record is
// written as blanks.
std::string RawTable(const std::vector<RawColumn>& columns,
                     const std::vector<std::vector<std::string>>& records, uint8_t version) {
  std::string header(32, '\0');
  header[0] = char(version);
  // The header's last-update date: years since 1900, month, day. It is constant, so equal
  // arguments give equal bytes.
  header[1] = char(124);
  header[2] = 6;
  header[3] = 14;
  uint32_t count = uint32_t(records.size());
  // Copied in the machine's own byte order. DBF header numbers are little-endian, so this relies
  // on a little-endian machine, as do the two lengths below.
  std::memcpy(header.data() + 4, &count, 4);
  uint16_t header_length = uint16_t(32 + 32 * columns.size() + 1);
  uint16_t record_length = 1;
  for (const RawColumn& c : columns) record_length = uint16_t(record_length + c.width);
  std::memcpy(header.data() + 8, &header_length, 2);
  std::memcpy(header.data() + 10, &record_length, 2);
  header[29] = 0x64;
  for (const RawColumn& c : columns) {
    std::string d(32, '\0');
    // The descriptor starts as zeros, so a shorter name ends in a zero byte. A name of 11 bytes
    // fills its place without one, and a longer one is cut so that it cannot run into the kind at
    // byte 11.
    std::memcpy(d.data(), c.name.data(), std::min<size_t>(c.name.size(), 11));
    d[11] = c.kind;
    // Width and decimals have one byte each here, so a width above 255 does not fit the
    // descriptor, although the record length above would still count it in full.
    d[16] = char(c.width);
    d[17] = char(c.decimals);
    header += d;
  }
  // Ends the descriptor array; it is the + 1 in the header length.
  header += '\x0D';
  for (const std::vector<std::string>& r : records) {
    // A leading "*" is the deletion mark and not a value, so the column values then start at index
    // 1: {"*", "AB"} is a deleted record whose first column is AB. A live record therefore cannot
    // have exactly "*" as its first value.
    size_t first = 0;
    std::string rec(1, ' ');
    if (!r.empty() && r[0] == "*") {
      rec[0] = '*';
      first = 1;
    }
    for (size_t i = 0; i < columns.size(); ++i) {
      std::string text = first + i < r.size() ? r[first + i] : "";
      size_t w = size_t(columns[i].width);
      // The cut must come before the padding: the sizes are unsigned, so w - text.size() would
      // wrap to a huge count for a text longer than its column.
      if (text.size() > w) text.resize(w);
      bool numeric = columns[i].kind == 'N' || columns[i].kind == 'F';
      std::string pad(w - text.size(), ' ');
      // Numbers are set to the right and everything else to the left: in a column of width 5, "12"
      // becomes three blanks and 12 for N or F, and 12 and three blanks for C.
      rec += numeric ? pad + text : text + pad;
    }
    header += rec;
  }
  // The end-of-file mark, which neither the record count nor the record length includes.
  header += '\x1A';
  return header;
}

namespace {

// Overwrites four bytes that must already exist in the string, lowest byte first: 0x0102 is stored
// as 02 01 00 00.
void PutLe32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}
// The same with the highest byte first, 0x0102 as 00 00 01 02; the FoxPro memo layout keeps its
// numbers this way.
void PutBe32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + size_t(i)] = char((v >> (8 * (3 - i))) & 0xFF);
}

}  // namespace

// Lays the header out first and then each text from a block boundary on. The number in blocks[i]
// is where texts[i] begins, and it is what a table's memo field has to hold, through MemoPointer
// or VfpMemoPointer.
RawMemo RawMemoFile(RawMemoLayout layout, const std::vector<std::string>& texts,
                    uint32_t block_size) {
  RawMemo memo;
  if (block_size == 0) block_size = layout == RawMemoLayout::kFoxPro ? 64 : 512;
  // The dBase III layout has fixed blocks and no place in its header for their size, so a size
  // given by the caller is overridden.
  if (layout == RawMemoLayout::kDbase3) block_size = 512;
  memo.block_size = block_size;
  std::string out(512, '\0');
  // The header takes whole blocks and at least 512 bytes. With blocks of 64 it fills eight, so the
  // first text is block 8; with blocks of 512 or 1024 it fills one, so the first text is block 1.
  out.resize(((512 + block_size - 1) / block_size) * block_size, '\0');
  for (const std::string& text : texts) {
    memo.blocks.push_back(uint32_t(out.size() / block_size));
    std::string block;
    switch (layout) {
      case RawMemoLayout::kDbase3:
        // This layout stores no length; the two 0x1A bytes are what ends the text.
        block = text + "\x1A\x1A";
        break;
      case RawMemoLayout::kDbase4:
        // The explicit count of 4 keeps the zero byte of the marker, at which a plain C string
        // would stop.
        block = std::string("\xFF\xFF\x08\x00", 4) + std::string(4, '\0') + text;
        // The length counts the eight bytes before the text as well: "abc" is stored as 11 here,
        // but as 3 in the FoxPro layout below.
        PutLe32(block, 4, uint32_t(text.size() + 8));
        break;
      case RawMemoLayout::kFoxPro:
        block = std::string(8, '\0') + text;
        // Block type 1 marks the content as text.
        PutBe32(block, 0, 1);
        PutBe32(block, 4, uint32_t(text.size()));
        break;
    }
    // Rounding up to whole blocks keeps the file's size a multiple of the block size, on which the
    // division giving the next block number depends. In FoxPro blocks of 64, "abc" takes 8 + 3 =
    // 11 bytes and is filled up to 64.
    block.resize(((block.size() + block_size - 1) / block_size) * block_size, '\0');
    out += block;
  }
  // The header names the next free block, the one just past the last text. A single short FoxPro
  // text at block 8 gives 9, and a file without texts gives the first block after the header.
  uint32_t next = uint32_t(out.size() / block_size);
  if (layout == RawMemoLayout::kFoxPro) {
    PutBe32(out, 0, next);
    // FoxPro keeps the block size with the high byte first, dBase IV below with the low byte
    // first: 64 is 00 40 here, and 512 is 00 02 there.
    out[6] = char(block_size >> 8);
    out[7] = char(block_size & 0xFF);
  } else {
    PutLe32(out, 0, next);
    if (layout == RawMemoLayout::kDbase4) {
      out[20] = char(block_size & 0xFF);
      out[21] = char(block_size >> 8);
    }
  }
  memo.bytes = std::move(out);
  return memo;
}

// A memo field of the older dialects holds the block number as ten characters set to the right.
// The largest 32-bit number, 4294967295, has exactly ten digits, so the count of blanks cannot go
// below zero.
std::string MemoPointer(uint32_t block) {
  std::string digits = std::to_string(block);
  return std::string(10 - digits.size(), ' ') + digits;
}

// Visual FoxPro holds the block number as four binary bytes, so the field given to RawDialectTable
// must be 4 wide.
std::string VfpMemoPointer(uint32_t block) {
  std::string out(4, '\0');
  PutLe32(out, 0, block);
  return out;
}

std::string Python() {
  // Debian's python3 is a program of the POSIX system: a system without its calls (Windows,
  // even where Wine lets it see the files) cannot run it.
#if FIRMA_HAVE_POSIX_FILES
  for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
#endif
  // Empty means that there is no interpreter to run. RunPython builds its command from this
  // answer, so a caller has to rule out the empty one first.
  return "";
}

// Leaves the script as script.py in root, replacing an earlier one, and returns everything it
// printed. The output is read to its end before pclose waits for the process. On POSIX, status is
// a wait status and not the plain exit code: an exit with 1 arrives as 256.
std::string RunPython(const std::string& root, const std::string& script, int* status) {
  std::string file = root + "/script.py";
  WriteFile(file, script);
  // The shell splits this line, so root must be a path without blanks or shell characters.
  // Standard error is joined to the output so that a Python traceback reaches the caller, and -W
  // ignore keeps Python's warnings out of it.
  std::string command = Python() + " -W ignore " + file + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  *status = ::pclose(pipe);
  return out;
}

// Unlike RawTable, takes each value as the finished bytes of its field, since these dialects have
// binary fields that must not be padded or aligned as text. The version byte alone chooses the
// sizes of the header and of the descriptors.
std::string RawDialectTable(uint8_t version, const std::vector<RawField>& fields,
                            const std::vector<std::vector<std::string>>& records,
                            const std::string& tail) {
  const bool dbase7 = version == 0x04 || version == 0x8C;
  const bool visual_foxpro = version >= 0x30 && version <= 0x32;
  const size_t descriptor = dbase7 ? 48 : 32;
  std::string header(dbase7 ? 68 : 32, '\0');
  header[0] = char(version);
  header[1] = char(124);
  header[2] = 6;
  header[3] = 14;
  uint32_t count = uint32_t(records.size());
  std::memcpy(header.data() + 4, &count, 4);
  std::string after = tail;
  // Visual FoxPro reserves 263 bytes after the descriptors' end mark, ahead of any tail. The
  // header length must count them, or the records would be looked for too early: two fields
  // without a tail give 32 + 64 + 1 + 263 = 360.
  if (visual_foxpro) after.insert(0, std::string(263, '\0'));
  uint16_t header_length = uint16_t(header.size() + descriptor * fields.size() + 1 + after.size());
  uint16_t record_length = 1;
  for (const RawField& f : fields) record_length = uint16_t(record_length + f.width);
  std::memcpy(header.data() + 8, &header_length, 2);
  std::memcpy(header.data() + 10, &record_length, 2);
  header[29] = 0x64;
  // Byte 0 of a record is the deletion mark, so the first field starts at 1. Fields of widths 10
  // and 4 get the offsets 1 and 11.
  uint32_t offset = 1;
  for (const RawField& f : fields) {
    std::string d(descriptor, '\0');
    std::memcpy(d.data(), f.name.data(), std::min<size_t>(f.name.size(), dbase7 ? 32 : 11));
    const size_t kind_at = dbase7 ? 32 : 11;
    d[kind_at] = f.kind;
    // Width and decimals follow the kind at once in dBase 7, at bytes 33 and 34; in the other
    // dialects they are at bytes 16 and 17.
    d[kind_at + (dbase7 ? 1 : 5)] = char(f.width);
    d[kind_at + (dbase7 ? 2 : 6)] = char(f.decimals);
    // Only Visual FoxPro gets the field's offset and flags; in the other dialects these bytes stay
    // zero, or belong to the name in dBase 7.
    if (visual_foxpro) {
      std::memcpy(d.data() + 12, &offset, 4);
      d[18] = char(f.flags);
    }
    offset += uint32_t(f.width);
    header += d;
  }
  header += '\x0D';
  header += after;
  for (const std::vector<std::string>& r : records) {
    size_t first = !r.empty() && r[0] == "*" ? 1 : 0;
    std::string rec(1, first ? '*' : ' ');
    // This expectation reports and goes on, so the loop below is bounded by the record's own size
    // too. The subtraction cannot wrap, because first is 1 only for a record that is not empty.
    EXPECT_EQ(r.size() - first, fields.size()) << "a record gives each field's bytes";
    for (size_t i = 0; i < fields.size() && first + i < r.size(); ++i) {
      const std::string& bytes = r[first + i];
      EXPECT_EQ(bytes.size(), size_t(fields[i].width)) << fields[i].name;
      rec += bytes;
      // Brings the field to its exact width even after a failed expectation, so that the fields
      // behind it keep their offsets. With a width of 4, six bytes lose their last two and three
      // bytes gain a blank.
      rec.resize(rec.size() - bytes.size() + size_t(fields[i].width), ' ');
    }
    header += rec;
  }
  header += '\x1A';
  return header;
}

// Shifts the unsigned form, so negative numbers come out in two's complement: -2 is FE FF FF FF.
std::string Le32Bytes(int32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[size_t(i)] = char((uint32_t(v) >> (8 * i)) & 0xFF);
  return out;
}

std::string Le64Bytes(int64_t v) {
  // The low half goes first, which makes all eight bytes little-endian.
  return Le32Bytes(int32_t(uint32_t(uint64_t(v)))) +
         Le32Bytes(int32_t(uint32_t(uint64_t(v) >> 32)));
}

// Writes the bit pattern of the double and not its digits: 1.0 is six zero bytes, then F0 3F.
std::string DoubleBytes(double v) {
  int64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return Le64Bytes(bits);
}

// Two little-endian numbers, the day first and then the milliseconds within it, so one o'clock in
// the morning has 3600000 in the second. The field must be 8 wide.
std::string DateTimeBytes(int32_t julian_day, int32_t ms) {
  return Le32Bytes(julian_day) + Le32Bytes(ms);
}

// Flips the sign bit and puts the high byte first, so that the bytes compare in the same order as
// the numbers: -1 is 7F FF FF FF, 0 is 80 00 00 00 and 1 is 80 00 00 01.
std::string Dbase7LongBytes(int32_t v) {
  uint32_t u = uint32_t(v) ^ 0x80000000u;
  return std::string{char(u >> 24), char((u >> 16) & 0xFF), char((u >> 8) & 0xFF), char(u & 0xFF)};
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // Binary mode keeps line ends as given on Windows. The stream is closed on return, so the whole
  // content is there for whoever opens the file next.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string Native(std::string path) {
  if (host::paths::kNativePathStyle == host::paths::PathStyle::kWindows) {
    std::replace(path.begin(), path.end(), '/', '\\');
  }
  return path;
}

int64_t ModifiedNs(const std::string& path) {
  host::FileInfo info;
  // Links are followed, so the time is that of the file itself. A failure of any kind, a missing
  // file included, gives -1.
  if (host::Env::Default().StatAt(host::Handle::kWorkingDirectory, path, true, &info) != 0) {
    return -1;
  }
  return info.modified_ns;
}

std::vector<std::string> ListDirectory(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    out.push_back(entry.path().filename().string());
  }
  // The directory iterator promises no order, so the names are sorted to make them comparable with
  // a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

DataSetDir::DataSetDir() {
  std::filesystem::create_directories(root_ / "2024");
  std::filesystem::create_directories(root_ / "2023");
}

// The path is relative to the data set's root and not to a year, and missing directories on the
// way are made by WriteFile. The returned path is in the system's own style.
std::string DataSetDir::Put(const std::string& relative, const std::string& bytes) const {
  std::string path = Native(root_ / relative);
  WriteFile(path, bytes);
  return path;
}

host::dbf::DbfOptions DataSetDir::Options(host::Env* os) const {
  host::dbf::DbfOptions o;
  o.root = root();
  o.data_dir = year();
  o.os = os;
  return o;
}

// Only an ErrorException becomes a result; any other exception passes through to the caller. An
// empty result means that the body ran to its end.
std::optional<Error> RaisedIfAny(const std::function<void()>& body) {
  try {
    body();
  } catch (const ErrorException& e) {
    return e.error();
  }
  return std::nullopt;
}

// Starts at the cursor's present row and leaves it at the end, so a second Dump without moving the
// cursor gives no rows.
std::vector<std::vector<std::string>> Dump(host::Cursor& c) {
  std::vector<std::vector<std::string>> out;
  while (!c.Eof()) {
    std::vector<std::string> row;
    for (size_t i = 0; i < c.columns().size(); ++i) row.push_back(Repr(c.Get(int(i))));
    out.push_back(std::move(row));
    c.Skip();
  }
  return out;
}

namespace {

using host::Env;
using host::EnvWrapper;
using host::FileInfo;
using host::Handle;
using host::LockMode;
using host::OpenOptions;

Env& Real() { return Env::Default(); }

// ---- faults ----

OsFault armed;
// Calls that matched the armed fault since the last ArmFault, the failing one included. This state
// is plain and shared by the whole program, so the calls must come from one thread at a time.
int seen = 0;
bool fired = false;
std::string fired_call;

// Opens of directories are a kind of their own, so that the nth open of a file stays the nth.
OsCall OpenKind(const OpenOptions& options) {
  return options.directory ? OsCall::kOpenDir : OsCall::kOpen;
}

// Whether the call `name` of kind `kind`, moving `bytes` (ReadAt, WriteAt), fails now. A
// transfer of one byte cannot be cut short without looking like the end of the file.
bool Due(std::string_view name, OsCall kind, bool transfer = false, size_t bytes = 0) {
  // With nothing armed, calls are not even counted. A call passed in as kNone has no kind of its
  // own, so the next test lets it through only when kAny is armed.
  if (armed.call == OsCall::kNone) return false;
  if (armed.call != OsCall::kAny && armed.call != kind) return false;
  // Calls that cannot be cut short are skipped before counting, so nth numbers only the transfers
  // that can be. With this fault armed, no call outside the reads and writes fails.
  if (armed.error == kShortTransfer && (!transfer || bytes < 2)) return false;
  ++seen;
  // With nth 3 the third matching call fails and the fourth works again, unless the fault is
  // persistent. With nth 0 and no persistence nothing fails, and the calls are just counted.
  if (seen == armed.nth || (armed.persistent && seen > armed.nth)) {
    // Later failures of a persistent fault do not change the name, so it stays that of the first,
    // such as "WriteAt #3".
    if (!fired) {
      fired = true;
      fired_call = std::string(name) + " #" + std::to_string(seen);
    }
    return true;
  }
  return false;
}

// Every call of the Env that can fail, failing when its turn comes; the clock, the identity of
// the process and the capabilities cannot.
class FaultyEnv final : public EnvWrapper {
 public:
  FaultyEnv() : EnvWrapper(Real()) {}

  int OpenAt(Handle dir, std::string_view name, const OpenOptions& options, Handle* out) override {
    // The fault is returned in place of the call, so the layer below does not see it and out is
    // left as it was.
    if (Due("OpenAt", OpenKind(options))) return armed.error;
    return EnvWrapper::OpenAt(dir, name, options, out);
  }
  int OpenBeneath(Handle dir, std::string_view relative, const OpenOptions& options,
                  Handle* out) override {
    if (Due("OpenBeneath", OpenKind(options))) return armed.error;
    return EnvWrapper::OpenBeneath(dir, relative, options, out);
  }
  int OpenPath(std::string_view path, const OpenOptions& options, Handle* out) override {
    if (Due("OpenPath", OpenKind(options))) return armed.error;
    return EnvWrapper::OpenPath(path, options, out);
  }
  int Close(Handle handle) override {
    // The handle is gone however closing fails.
    int err = EnvWrapper::Close(handle);
    return Due("Close", OsCall::kClose) ? armed.error : err;
  }
  int MakeBlocking(Handle handle) override {
    if (Due("MakeBlocking", OsCall::kNone)) return armed.error;
    return EnvWrapper::MakeBlocking(handle);
  }
  int ReadAt(Handle file, void* buffer, size_t size, int64_t offset, size_t* done) override {
    if (Due("ReadAt", OsCall::kPread, true, size)) {
      if (armed.error != kShortTransfer) return armed.error;
      // A short transfer is a real one of half the size, and it succeeds: 4096 bytes asked become
      // 2048, and 3 become 1. Due lets only sizes of at least 2 come here, so some byte is still
      // moved.
      size /= 2;
    }
    return EnvWrapper::ReadAt(file, buffer, size, offset, done);
  }
  int WriteAt(Handle file, const void* buffer, size_t size, int64_t offset, size_t* done) override {
    if (Due("WriteAt", OsCall::kPwrite, true, size)) {
      if (armed.error != kShortTransfer) return armed.error;
      size /= 2;
    }
    return EnvWrapper::WriteAt(file, buffer, size, offset, done);
  }
  // Counted under the same kind as ReadAt, so both share one numbering; Write and WriteAt do the
  // same.
  int Read(Handle file, void* buffer, size_t size, size_t* done) override {
    if (Due("Read", OsCall::kPread, true, size)) {
      if (armed.error != kShortTransfer) return armed.error;
      size /= 2;
    }
    return EnvWrapper::Read(file, buffer, size, done);
  }
  int Write(Handle file, const void* buffer, size_t size, size_t* done) override {
    if (Due("Write", OsCall::kPwrite, true, size)) {
      if (armed.error != kShortTransfer) return armed.error;
      size /= 2;
    }
    return EnvWrapper::Write(file, buffer, size, done);
  }
  // Sync and SyncData share one kind, so a fault armed for kFsync counts whichever of the two the
  // code uses.
  int Sync(Handle handle) override {
    if (Due("Sync", OsCall::kFsync)) return armed.error;
    return EnvWrapper::Sync(handle);
  }
  int SyncData(Handle file) override {
    if (Due("SyncData", OsCall::kFsync)) return armed.error;
    return EnvWrapper::SyncData(file);
  }
  int Stat(Handle handle, FileInfo* info) override {
    if (Due("Stat", OsCall::kFstat)) return armed.error;
    return EnvWrapper::Stat(handle, info);
  }
  int StatAt(Handle dir, std::string_view relative, bool follow_link, FileInfo* info) override {
    if (Due("StatAt", OsCall::kFstatat)) return armed.error;
    return EnvWrapper::StatAt(dir, relative, follow_link, info);
  }
  int SetMode(Handle handle, uint32_t mode) override {
    if (Due("SetMode", OsCall::kNone)) return armed.error;
    return EnvWrapper::SetMode(handle, mode);
  }
  int SetOwner(Handle handle, int64_t owner, int64_t group) override {
    if (Due("SetOwner", OsCall::kNone)) return armed.error;
    return EnvWrapper::SetOwner(handle, owner, group);
  }
  int Lock(Handle file, int64_t start, int64_t length, LockMode mode) override {
    if (Due("Lock", OsCall::kFcntl)) return armed.error;
    return EnvWrapper::Lock(file, start, length, mode);
  }
  int Unlock(Handle file, int64_t start, int64_t length) override {
    if (Due("Unlock", OsCall::kFcntl)) return armed.error;
    return EnvWrapper::Unlock(file, start, length);
  }
  int TestLock(Handle file, int64_t start, int64_t length, bool* held) override {
    if (Due("TestLock", OsCall::kFcntl)) return armed.error;
    return EnvWrapper::TestLock(file, start, length, held);
  }
  int List(Handle dir, std::vector<std::string>* names) override {
    if (Due("List", OsCall::kReaddir)) return armed.error;
    return EnvWrapper::List(dir, names);
  }
  int MakeDirectory(Handle dir, std::string_view name, uint32_t mode) override {
    if (Due("MakeDirectory", OsCall::kNone)) return armed.error;
    return EnvWrapper::MakeDirectory(dir, name, mode);
  }
  int Rename(Handle from_dir, std::string_view from, Handle to_dir, std::string_view to,
             bool replace) override {
    if (Due("Rename", OsCall::kRename)) return armed.error;
    return EnvWrapper::Rename(from_dir, from, to_dir, to, replace);
  }
  int ReplaceFile(Handle dir, std::string_view replacement, std::string_view target,
                  Handle* held) override {
    // As nothing ran, the handle in held is neither closed nor changed and remains the caller's.
    if (Due("ReplaceFile", OsCall::kRename)) return armed.error;
    return EnvWrapper::ReplaceFile(dir, replacement, target, held);
  }
  int Remove(Handle dir, std::string_view name, bool directory) override {
    if (Due("Remove", OsCall::kNone)) return armed.error;
    return EnvWrapper::Remove(dir, name, directory);
  }
  int MakeTemporaryDirectory(std::string_view parent, std::string_view prefix,
                             std::string* path) override {
    if (Due("MakeTemporaryDirectory", OsCall::kNone)) return armed.error;
    return EnvWrapper::MakeTemporaryDirectory(parent, prefix, path);
  }
  int ReadLink(Handle dir, std::string_view relative, std::string* target) override {
    if (Due("ReadLink", OsCall::kNone)) return armed.error;
    return EnvWrapper::ReadLink(dir, relative, target);
  }
  int Canonical(std::string_view path, std::string* canonical) override {
    if (Due("Canonical", OsCall::kNone)) return armed.error;
    return EnvWrapper::Canonical(path, canonical);
  }
  int ProgramPath(std::string* path) override {
    if (Due("ProgramPath", OsCall::kNone)) return armed.error;
    return EnvWrapper::ProgramPath(path);
  }
  int StartWorker(const host::WorkerStart& start, host::WorkerProcess* out) override {
    if (Due("StartWorker", OsCall::kNone)) return armed.error;
    return EnvWrapper::StartWorker(start, out);
  }
  int WaitForOutput(const std::vector<Handle>& pipes, std::chrono::milliseconds timeout) override {
    if (Due("WaitForOutput", OsCall::kNone)) return armed.error;
    return EnvWrapper::WaitForOutput(pipes, timeout);
  }
  int WaitProcess(int64_t id, std::chrono::milliseconds timeout,
                  std::optional<host::ProcessEnd>* end) override {
    if (Due("WaitProcess", OsCall::kNone)) return armed.error;
    return EnvWrapper::WaitProcess(id, timeout, end);
  }
  int Kill(int64_t id) override {
    if (Due("Kill", OsCall::kNone)) return armed.error;
    return EnvWrapper::Kill(id);
  }
  int LoadModule(std::string_view path, host::Module* out, std::string* why) override {
    // The caller also expects a reason in words. Due has ruled out a short transfer for a call of
    // this sort, so armed.error is an error number that strerror can put into text.
    if (Due("LoadModule", OsCall::kNone)) {
      *why = std::strerror(armed.error);
      return armed.error;
    }
    return EnvWrapper::LoadModule(path, out, why);
  }
};

// ---- the power-loss layer ----

SimulatedDisk* disk = nullptr;
// The path of each handle the layer handed out, and its node where the disk models it.
std::map<Handle, std::string> paths;
std::map<Handle, int> nodes;
// The locks each handle holds: start -> (length, exclusive).
std::map<Handle, std::map<int64_t, std::pair<int64_t, bool>>> locks;
constexpr int kDbfLayer = 1;

// A record or append lock, or any exclusive one, means a change is being made; the shared
// lock every open table holds on its open byte does not.
void NoteLocks() {
  // Worked out anew from all the locks of all the handles, so it has to run after each change of
  // the map. A single shared lock below kLockBase leaves the disk not busy.
  bool busy = false;
  for (const auto& [fd, held] : locks) {
    for (const auto& [start, lock] : held) {
      busy = busy || lock.second || start >= host::dbf::kLockBase;
    }
  }
  disk->Busy(kDbfLayer, busy);
}

// Looks the handle up without adding it; -1 stands for a handle that this layer did not open.
int NodeOf(Handle fd) {
  auto it = nodes.find(fd);
  return it == nodes.end() ? -1 : it->second;
}

// The directory a handle names: one the layer handed out by the path it was opened at; one
// opened elsewhere (a data set's root that its host opened) as the system tells it.
std::string DirectoryPath(Handle dir) {
  auto it = paths.find(dir);
  if (it != paths.end()) return it->second;
  if (dir == Handle::kWorkingDirectory) return std::filesystem::current_path().string();
#if FIRMA_HAVE_POSIX_FILES
  char target[PATH_MAX];
  // Linux shows each open descriptor here as a link to its path. readlink writes no closing zero,
  // so the string is built from the length it returns.
  const std::string link = "/proc/self/fd/" + std::to_string(host::DescriptorOf(dir));
  ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n < 0) {
    ADD_FAILURE() << "the power-loss layer cannot tell the directory of handle "
                  << host::DescriptorOf(dir);
    return "";
  }
  return std::string(target, size_t(n));
#else
  ADD_FAILURE() << "the power-loss layer cannot tell the directory of a handle it did not open";
  return "";
#endif
}

// The path a directory handle and a name relative to it make, without "." parts.
std::string PathAt(Handle dir, std::string_view name) {
  std::string_view rest(name);
  // An absolute name ignores the directory. Otherwise the parts are added to its path one by one:
  // "./a//b.dbf" in /d/2024 gives /d/2024/a/b.dbf.
  std::string out = rest.substr(0, 1) == "/" ? "" : DirectoryPath(dir);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Goes up by the text alone, without resolving links: /d/2024 becomes /d, and /d becomes /.
      size_t up = out.find_last_of('/');
      out.resize(up == std::string::npos || up == 0 ? 1 : up);
      continue;
    }
    if (out.empty() || out.back() != '/') out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

// Every call that changes what the disk keeps, told to the disk after it succeeded; a call
// the layer does not model is a failure of the test. The calls that change nothing on the disk,
// or nothing its checks look at (the mode and the owner of a file), run as they are.
class DiskEnv final : public EnvWrapper {
 public:
  DiskEnv() : EnvWrapper(Real()) {}

  int OpenAt(Handle dir, std::string_view name, const OpenOptions& options, Handle* out) override {
    return Opened(PathAt(dir, name), options, out,
                  [&] { return EnvWrapper::OpenAt(dir, name, options, out); });
  }
  int OpenBeneath(Handle dir, std::string_view relative, const OpenOptions& options,
                  Handle* out) override {
    return Opened(PathAt(dir, relative), options, out,
                  [&] { return EnvWrapper::OpenBeneath(dir, relative, options, out); });
  }
  int OpenPath(std::string_view path, const OpenOptions& options, Handle* out) override {
    return Opened(PathAt(Handle::kWorkingDirectory, path), options, out,
                  [&] { return EnvWrapper::OpenPath(path, options, out); });
  }
  int Close(Handle fd) override {
    // Forgotten whether or not the close succeeds. The system hands out handle numbers again, and
    // a leftover entry would give the next file this one's path, node and locks.
    paths.erase(fd);
    nodes.erase(fd);
    const bool held = locks.erase(fd) > 0;
    int err = EnvWrapper::Close(fd);
    // The disk learns first whether a change is still being made and only then of the release;
    // Unlock and ReplaceFile keep the same order.
    NoteLocks();
    if (held) disk->Released();
    return err;
  }
  int WriteAt(Handle fd, const void* buffer, size_t size, int64_t offset, size_t* done) override {
    int err = EnvWrapper::WriteAt(fd, buffer, size, offset, done);
    // Only the bytes really written are told: when 100 of 200 go through, the disk gets the first
    // 100. A failed write is not told at all.
    if (err == 0 && *done > 0) {
      disk->Wrote(NodeOf(fd), uint64_t(offset),
                  std::string_view(static_cast<const char*>(buffer), *done));
    }
    return err;
  }
  int Write(Handle, const void*, size_t, size_t*) override {
    ADD_FAILURE() << "the power-loss layer does not model writes at a file's position";
    return EIO;
  }
  // Of a file its writes, of a directory its entries.
  int Sync(Handle fd) override {
    int err = EnvWrapper::Sync(fd);
    if (err == 0) disk->Synced(NodeOf(fd));
    return err;
  }
  int SyncData(Handle fd) override {
    int err = EnvWrapper::SyncData(fd);
    if (err == 0) disk->Synced(NodeOf(fd));
    return err;
  }
  int Rename(Handle from_dir, std::string_view from, Handle to_dir, std::string_view to,
             bool replace) override {
    int err = EnvWrapper::Rename(from_dir, from, to_dir, to, replace);
    if (err == 0) disk->Renamed(PathAt(from_dir, from), PathAt(to_dir, to));
    return err;
  }
  int ReplaceFile(Handle dir, std::string_view replacement, std::string_view target,
                  Handle* held) override {
    // Remembered because the call may set held to kNone, after which the old handle could no
    // longer be found in the maps. That cleaning up runs even when the replacement itself fails.
    const Handle before = held != nullptr ? *held : Handle::kNone;
    int err = EnvWrapper::ReplaceFile(dir, replacement, target, held);
    // A handle the Env closed for it is gone, with its locks.
    if (before != Handle::kNone && *held == Handle::kNone) {
      paths.erase(before);
      nodes.erase(before);
      if (locks.erase(before) > 0) {
        NoteLocks();
        disk->Released();
      }
    }
    if (err == 0) disk->Renamed(PathAt(dir, replacement), PathAt(dir, target));
    return err;
  }
  int Remove(Handle dir, std::string_view name, bool directory) override {
    int err = EnvWrapper::Remove(dir, name, directory);
    if (err == 0) disk->Removed(PathAt(dir, name));
    return err;
  }
  int MakeDirectory(Handle dir, std::string_view name, uint32_t mode) override {
    int err = EnvWrapper::MakeDirectory(dir, name, mode);
    if (err == 0) disk->MadeDirectory(PathAt(dir, name));
    return err;
  }
  int Lock(Handle fd, int64_t start, int64_t length, LockMode mode) override {
    int err = EnvWrapper::Lock(fd, start, length, mode);
    if (err != 0) return err;
    // Kept by its start, so a second lock at the same start on this handle replaces the first, as
    // when a shared lock becomes exclusive.
    locks[fd][start] = {length, mode == LockMode::kExclusive};
    NoteLocks();
    return err;
  }
  int Unlock(Handle fd, int64_t start, int64_t length) override {
    int err = EnvWrapper::Unlock(fd, start, length);
    if (err != 0) return err;
    auto& held = locks[fd];
    // A length of 0 reaches to the end of the file, however long. Every noted lock that starts
    // inside the range is dropped: with locks at 100 and 200, unlocking 50 bytes from 100 drops
    // only the first.
    const int64_t end = length == 0 ? std::numeric_limits<int64_t>::max() : start + length;
    for (auto it = held.lower_bound(start); it != held.end() && it->first < end;) {
      it = held.erase(it);
    }
    NoteLocks();
    disk->Released();
    return err;
  }
  int MakeTemporaryDirectory(std::string_view, std::string_view, std::string*) override {
    ADD_FAILURE() << "the power-loss layer does not model temporary directories";
    return EIO;
  }
  int StartWorker(const host::WorkerStart&, host::WorkerProcess*) override {
    ADD_FAILURE() << "the power-loss layer does not model workers";
    return EIO;
  }

 private:
  // An open at `path` by `open` (the call below), with its options: the handle is the path's,
  // and a file it creates or truncates is a change.
  template <typename Open>
  static int Opened(const std::string& path, const OpenOptions& options, Handle* out, Open&& open) {
    // Has to be asked before the open, which may itself create the file and so hide that it is
    // new.
    const bool existed = disk->Exists(path);
    const bool created = options.create != OpenOptions::Create::kExisting && !existed;
    int err = open();
    if (err != 0) return err;
    paths[*out] = path;
    nodes[*out] = disk->Opened(path, created);
    // A file that was just created is empty anyway, so only the truncation of an existing one is a
    // change to tell.
    if (options.truncate && existed) disk->Truncated(nodes[*out], 0);
    return err;
  }
};

// One object for the whole program, built at its first use. The target set on it therefore stays
// until FaultyCalls or FaultyCallsOver sets another.
FaultyEnv& TheFaultyEnv() {
  static FaultyEnv env;
  return env;
}

DiskEnv& TheDiskEnv() {
  static DiskEnv env;
  return env;
}

// ---- the call log ----

std::vector<std::string> call_log;

void Note(std::string line) { call_log.push_back(std::move(line)); }

// Keeps the last part only, so that log lines do not depend on where the data set lies:
// "2024/a.dbf" gives "a.dbf".
std::string Base(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Each line is noted before its call runs, so failed calls are in the log too, and sizes are those
// asked for rather than those moved. Calls not overridden here, such as Close, OpenPath and
// Remove, leave no line.
class LoggedEnv final : public EnvWrapper {
 public:
  LoggedEnv() : EnvWrapper(Real()) {}

  int ReadAt(Handle file, void* buffer, size_t size, int64_t offset, size_t* done) override {
    Note("ReadAt " + std::to_string(size) + " at " + std::to_string(offset));
    return EnvWrapper::ReadAt(file, buffer, size, offset, done);
  }
  int WriteAt(Handle file, const void* buffer, size_t size, int64_t offset, size_t* done) override {
    Note("WriteAt " + std::to_string(size) + " at " + std::to_string(offset));
    return EnvWrapper::WriteAt(file, buffer, size, offset, done);
  }
  int Stat(Handle handle, FileInfo* info) override {
    Note("Stat");
    return EnvWrapper::Stat(handle, info);
  }
  int Lock(Handle file, int64_t start, int64_t length, LockMode mode) override {
    Note(std::string(mode == LockMode::kExclusive ? "Lock write " : "Lock read ") +
         std::to_string(start) + "+" + std::to_string(length));
    return EnvWrapper::Lock(file, start, length, mode);
  }
  int Unlock(Handle file, int64_t start, int64_t length) override {
    Note("Unlock " + std::to_string(start) + "+" + std::to_string(length));
    return EnvWrapper::Unlock(file, start, length);
  }
  int TestLock(Handle file, int64_t start, int64_t length, bool* held) override {
    Note("TestLock " + std::to_string(start) + "+" + std::to_string(length));
    return EnvWrapper::TestLock(file, start, length, held);
  }
  int Sync(Handle handle) override {
    Note("Sync");
    return EnvWrapper::Sync(handle);
  }
  int SyncData(Handle file) override {
    Note("SyncData");
    return EnvWrapper::SyncData(file);
  }
  int OpenAt(Handle dir, std::string_view name, const OpenOptions& options, Handle* out) override {
    Note("OpenAt " + Base(name));
    return EnvWrapper::OpenAt(dir, name, options, out);
  }
  int OpenBeneath(Handle dir, std::string_view relative, const OpenOptions& options,
                  Handle* out) override {
    Note("OpenBeneath " + Base(relative));
    return EnvWrapper::OpenBeneath(dir, relative, options, out);
  }
  int StatAt(Handle dir, std::string_view relative, bool follow_link, FileInfo* info) override {
    Note("StatAt " + Base(relative));
    return EnvWrapper::StatAt(dir, relative, follow_link, info);
  }
  int List(Handle dir, std::vector<std::string>* names) override {
    Note("List");
    return EnvWrapper::List(dir, names);
  }
  int MakeBlocking(Handle handle) override {
    Note("MakeBlocking");
    return EnvWrapper::MakeBlocking(handle);
  }
  int MakeDirectory(Handle dir, std::string_view name, uint32_t mode) override {
    Note("MakeDirectory " + Base(name));
    return EnvWrapper::MakeDirectory(dir, name, mode);
  }
  int Rename(Handle from_dir, std::string_view from, Handle to_dir, std::string_view to,
             bool replace) override {
    Note("Rename " + Base(from) + " " + Base(to));
    return EnvWrapper::Rename(from_dir, from, to_dir, to, replace);
  }
  int ReplaceFile(Handle dir, std::string_view replacement, std::string_view target,
                  Handle* held) override {
    Note("ReplaceFile " + Base(replacement) + " " + Base(target));
    return EnvWrapper::ReplaceFile(dir, replacement, target, held);
  }
};

}  // namespace

// Starts over with a new disk: what was noted for earlier handles is dropped, so files opened
// before are unknown to the layer. The disk is kept by its address and must outlive every call
// through the returned Env, and only one can be in use at a time.
host::Env& DiskCalls(SimulatedDisk& simulated, host::Env& below) {
  DiskEnv& env = TheDiskEnv();
  env.SetTarget(below);
  disk = &simulated;
  paths.clear();
  nodes.clear();
  locks.clear();
  return env;
}

// Does not empty the log; lines from earlier use remain until TakeCallLog takes them.
host::Env& LoggedCalls() {
  static LoggedEnv env;
  return env;
}

// Hands the lines over and leaves an empty log, so each answer covers only the calls since the one
// before.
std::vector<std::string> TakeCallLog() { return std::exchange(call_log, {}); }

// Also undoes an earlier FaultyCallsOver, since both set the target of the same object.
host::Env& FaultyCalls() { return FaultyCallsOver(Real()); }

host::Env& FaultyCallsOver(host::Env& below) {
  FaultyEnv& env = TheFaultyEnv();
  env.SetTarget(below);
  return env;
}

// Returns how many calls the previous arming had counted, so one run that only counts tells how
// many turns there are to fail. The fault stays armed across backends until the next ArmFault.
int ArmFault(OsFault fault) {
  int before = seen;
  armed = fault;
  seen = 0;
  fired = false;
  fired_call.clear();
  return before;
}

int SeenCalls() { return seen; }
bool FaultFired() { return fired; }
// Empty until a fault has fired. The reference is to the shared string, which the next ArmFault
// clears, so copy it to keep the name longer.
const std::string& FaultedCall() { return fired_call; }

}  // namespace fl::testing
