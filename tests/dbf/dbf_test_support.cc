#include "firma/tests/dbf/dbf_test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

namespace fl::testing {

std::string RawTable(const std::vector<RawColumn>& columns,
                     const std::vector<std::vector<std::string>>& records, uint8_t version) {
  std::string header(32, '\0');
  header[0] = char(version);
  header[1] = char(124);
  header[2] = 6;
  header[3] = 14;
  uint32_t count = uint32_t(records.size());
  std::memcpy(header.data() + 4, &count, 4);
  uint16_t header_length = uint16_t(32 + 32 * columns.size() + 1);
  uint16_t record_length = 1;
  for (const RawColumn& c : columns) record_length = uint16_t(record_length + c.width);
  std::memcpy(header.data() + 8, &header_length, 2);
  std::memcpy(header.data() + 10, &record_length, 2);
  header[29] = 0x64;
  for (const RawColumn& c : columns) {
    std::string d(32, '\0');
    std::memcpy(d.data(), c.name.data(), std::min<size_t>(c.name.size(), 11));
    d[11] = c.kind;
    d[16] = char(c.width);
    d[17] = char(c.decimals);
    header += d;
  }
  header += '\x0D';
  for (const std::vector<std::string>& r : records) {
    size_t first = 0;
    std::string rec(1, ' ');
    if (!r.empty() && r[0] == "*") {
      rec[0] = '*';
      first = 1;
    }
    for (size_t i = 0; i < columns.size(); ++i) {
      std::string text = first + i < r.size() ? r[first + i] : "";
      size_t w = size_t(columns[i].width);
      if (text.size() > w) text.resize(w);
      bool numeric = columns[i].kind == 'N' || columns[i].kind == 'F';
      std::string pad(w - text.size(), ' ');
      rec += numeric ? pad + text : text + pad;
    }
    header += rec;
  }
  header += '\x1A';
  return header;
}

namespace {

void PutLe32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}
void PutBe32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + size_t(i)] = char((v >> (8 * (3 - i))) & 0xFF);
}

}  // namespace

RawMemo RawMemoFile(RawMemoLayout layout, const std::vector<std::string>& texts,
                    uint32_t block_size) {
  RawMemo memo;
  if (block_size == 0) block_size = layout == RawMemoLayout::kFoxPro ? 64 : 512;
  if (layout == RawMemoLayout::kDbase3) block_size = 512;
  memo.block_size = block_size;
  std::string out(512, '\0');
  out.resize(((512 + block_size - 1) / block_size) * block_size, '\0');
  for (const std::string& text : texts) {
    memo.blocks.push_back(uint32_t(out.size() / block_size));
    std::string block;
    switch (layout) {
      case RawMemoLayout::kDbase3:
        block = text + "\x1A\x1A";
        break;
      case RawMemoLayout::kDbase4:
        block = std::string("\xFF\xFF\x08\x00", 4) + std::string(4, '\0') + text;
        PutLe32(block, 4, uint32_t(text.size() + 8));
        break;
      case RawMemoLayout::kFoxPro:
        block = std::string(8, '\0') + text;
        PutBe32(block, 0, 1);
        PutBe32(block, 4, uint32_t(text.size()));
        break;
    }
    block.resize(((block.size() + block_size - 1) / block_size) * block_size, '\0');
    out += block;
  }
  uint32_t next = uint32_t(out.size() / block_size);
  if (layout == RawMemoLayout::kFoxPro) {
    PutBe32(out, 0, next);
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

std::string MemoPointer(uint32_t block) {
  std::string digits = std::to_string(block);
  return std::string(10 - digits.size(), ' ') + digits;
}

std::string VfpMemoPointer(uint32_t block) {
  std::string out(4, '\0');
  PutLe32(out, 0, block);
  return out;
}

std::string Python() {
  for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return "";
}

std::string RunPython(const std::string& root, const std::string& script, int* status) {
  std::string file = root + "/script.py";
  WriteFile(file, script);
  std::string command = Python() + " -W ignore " + file + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  *status = ::pclose(pipe);
  return out;
}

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
  if (visual_foxpro) after.insert(0, std::string(263, '\0'));
  uint16_t header_length = uint16_t(header.size() + descriptor * fields.size() + 1 + after.size());
  uint16_t record_length = 1;
  for (const RawField& f : fields) record_length = uint16_t(record_length + f.width);
  std::memcpy(header.data() + 8, &header_length, 2);
  std::memcpy(header.data() + 10, &record_length, 2);
  header[29] = 0x64;
  uint32_t offset = 1;
  for (const RawField& f : fields) {
    std::string d(descriptor, '\0');
    std::memcpy(d.data(), f.name.data(), std::min<size_t>(f.name.size(), dbase7 ? 32 : 11));
    const size_t kind_at = dbase7 ? 32 : 11;
    d[kind_at] = f.kind;
    d[kind_at + (dbase7 ? 1 : 5)] = char(f.width);
    d[kind_at + (dbase7 ? 2 : 6)] = char(f.decimals);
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
    EXPECT_EQ(r.size() - first, fields.size()) << "a record gives each field's bytes";
    for (size_t i = 0; i < fields.size() && first + i < r.size(); ++i) {
      const std::string& bytes = r[first + i];
      EXPECT_EQ(bytes.size(), size_t(fields[i].width)) << fields[i].name;
      rec += bytes;
      rec.resize(rec.size() - bytes.size() + size_t(fields[i].width), ' ');
    }
    header += rec;
  }
  header += '\x1A';
  return header;
}

std::string Le32Bytes(int32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[size_t(i)] = char((uint32_t(v) >> (8 * i)) & 0xFF);
  return out;
}

std::string Le64Bytes(int64_t v) {
  return Le32Bytes(int32_t(uint32_t(uint64_t(v)))) +
         Le32Bytes(int32_t(uint32_t(uint64_t(v) >> 32)));
}

std::string DoubleBytes(double v) {
  int64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return Le64Bytes(bits);
}

std::string DateTimeBytes(int32_t julian_day, int32_t ms) {
  return Le32Bytes(julian_day) + Le32Bytes(ms);
}

std::string Dbase7LongBytes(int32_t v) {
  uint32_t u = uint32_t(v) ^ 0x80000000u;
  return std::string{char(u >> 24), char((u >> 16) & 0xFF), char((u >> 8) & 0xFF), char(u & 0xFF)};
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

int64_t ModifiedNs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::vector<std::string> ListDirectory(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    out.push_back(entry.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

DataSetDir::DataSetDir() {
  std::filesystem::create_directories(root_ / "2024");
  std::filesystem::create_directories(root_ / "2023");
}

std::string DataSetDir::Put(const std::string& relative, const std::string& bytes) const {
  std::string path = root_ / relative;
  WriteFile(path, bytes);
  return path;
}

host::dbf::DbfOptions DataSetDir::Options(const host::dbf::OsCalls* os) const {
  host::dbf::DbfOptions o;
  o.root = root();
  o.data_dir = year();
  o.os = os;
  return o;
}

std::optional<Error> RaisedIfAny(const std::function<void()>& body) {
  try {
    body();
  } catch (const ErrorException& e) {
    return e.error();
  }
  return std::nullopt;
}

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

OsFault armed;
int seen = 0;
bool fired = false;

bool Due(OsCall call) {
  if (armed.call != call) return false;
  ++seen;
  if (seen == armed.nth || (armed.persistent && seen > armed.nth)) {
    fired = true;
    errno = armed.error;
    return true;
  }
  return false;
}

const host::dbf::OsCalls& Real() { return host::dbf::SystemCalls(); }

// Opens of directories are a kind of their own, so that the nth open of a file stays the nth.
OsCall OpenKind(int flags) { return (flags & O_DIRECTORY) != 0 ? OsCall::kOpenDir : OsCall::kOpen; }
int FOpenat(int d, const char* p, int f, mode_t m) {
  return Due(OpenKind(f)) ? -1 : Real().openat(d, p, f, m);
}
int FOpenat2(int d, const char* p, struct open_how* how, size_t size) {
  return Due(OpenKind(int(how->flags))) ? -1 : Real().openat2(d, p, how, size);
}
int FClose(int fd) {
  if (Due(OsCall::kClose)) {
    Real().close(fd);
    errno = armed.error;
    return -1;
  }
  return Real().close(fd);
}
ssize_t FPread(int fd, void* b, size_t n, off_t o) {
  return Due(OsCall::kPread) ? -1 : Real().pread(fd, b, n, o);
}
ssize_t FPwrite(int fd, const void* b, size_t n, off_t o) {
  return Due(OsCall::kPwrite) ? -1 : Real().pwrite(fd, b, n, o);
}
int FFsync(int fd) { return Due(OsCall::kFsync) ? -1 : Real().fsync(fd); }
int FFstat(int fd, struct stat* st) { return Due(OsCall::kFstat) ? -1 : Real().fstat(fd, st); }
int FFcntl(int fd, int cmd, struct flock* l) {
  return Due(OsCall::kFcntl) ? -1 : Real().fcntl_lock(fd, cmd, l);
}
int FRenameat2(int da, const char* a, int db, const char* b, unsigned flags) {
  return Due(OsCall::kRename) ? -1 : Real().renameat2(da, a, db, b, flags);
}

std::vector<std::string> call_log;

void Note(std::string line) { call_log.push_back(std::move(line)); }

ssize_t LPread(int fd, void* b, size_t n, off_t o) {
  Note("pread " + std::to_string(n) + " at " + std::to_string(o));
  return Real().pread(fd, b, n, o);
}
ssize_t LPwrite(int fd, const void* b, size_t n, off_t o) {
  Note("pwrite " + std::to_string(n) + " at " + std::to_string(o));
  return Real().pwrite(fd, b, n, o);
}
int LFstat(int fd, struct stat* st) {
  Note("fstat");
  return Real().fstat(fd, st);
}
int LFcntl(int fd, int cmd, struct flock* l) {
  std::string what = l->l_type == F_UNLCK   ? "unlock "
                     : l->l_type == F_WRLCK ? "lock write "
                                            : "lock read ";
  Note(what + std::to_string(l->l_start) + "+" + std::to_string(l->l_len));
  return Real().fcntl_lock(fd, cmd, l);
}
int LFsync(int fd) {
  Note("fsync");
  return Real().fsync(fd);
}
std::string Base(const char* path) {
  std::string_view p(path);
  size_t slash = p.find_last_of('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}
int LOpenat(int dir, const char* path, int flags, mode_t mode) {
  Note("openat " + Base(path));
  return Real().openat(dir, path, flags, mode);
}
int LOpenat2(int dir, const char* path, struct open_how* how, size_t size) {
  Note("openat2 " + Base(path));
  return Real().openat2(dir, path, how, size);
}
int LFstatat(int dir, const char* path, struct stat* st, int flags) {
  Note("fstatat " + Base(path));
  return Real().fstatat(dir, path, st, flags);
}
DIR* LFdopendir(int fd) {
  Note("opendir");
  return Real().fdopendir(fd);
}
int LSetfl(int fd, int flags) {
  Note("setfl");
  return Real().fcntl_setfl(fd, flags);
}

}  // namespace

const host::dbf::OsCalls& LoggedCalls() {
  static const host::dbf::OsCalls calls = [] {
    host::dbf::OsCalls c = Real();
    c.pread = LPread;
    c.pwrite = LPwrite;
    c.fstat = LFstat;
    c.fcntl_lock = LFcntl;
    c.fsync = LFsync;
    c.fdopendir = LFdopendir;
    c.openat = LOpenat;
    c.openat2 = LOpenat2;
    c.fstatat = LFstatat;
    c.fcntl_setfl = LSetfl;
    return c;
  }();
  return calls;
}

std::vector<std::string> TakeCallLog() { return std::exchange(call_log, {}); }

const host::dbf::OsCalls& FaultyCalls() {
  static const host::dbf::OsCalls calls = [] {
    host::dbf::OsCalls c = Real();
    c.openat = FOpenat;
    c.openat2 = FOpenat2;
    c.close = FClose;
    c.pread = FPread;
    c.pwrite = FPwrite;
    c.fsync = FFsync;
    c.fstat = FFstat;
    c.fcntl_lock = FFcntl;
    c.renameat2 = FRenameat2;
    return c;
  }();
  return calls;
}

int ArmFault(OsFault fault) {
  int before = seen;
  armed = fault;
  seen = 0;
  fired = false;
  return before;
}

int SeenCalls() { return seen; }
bool FaultFired() { return fired; }

}  // namespace fl::testing
