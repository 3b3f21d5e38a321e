#include "firma/tests/dbf/dbf_test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

namespace fl::testing {

std::string RawTable(const std::vector<RawColumn>& columns,
                     const std::vector<std::vector<std::string>>& records) {
  std::string header(32, '\0');
  header[0] = 0x03;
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

int FOpen(const char* p, int f, mode_t m) { return Due(OsCall::kOpen) ? -1 : Real().open(p, f, m); }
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
int FRename(const char* a, const char* b) {
  return Due(OsCall::kRename) ? -1 : Real().rename(a, b);
}
int FRenameNoReplace(const char* a, const char* b) {
  return Due(OsCall::kRename) ? -1 : Real().rename_noreplace(a, b);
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
int LOpen(const char* path, int flags, mode_t mode) {
  Note("open " + Base(path));
  return Real().open(path, flags, mode);
}
int LLstat(const char* path, struct stat* st) {
  Note("lstat " + Base(path));
  return Real().lstat(path, st);
}
DIR* LOpendir(const char* path) {
  Note("opendir");
  return Real().opendir(path);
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
    c.opendir = LOpendir;
    c.open = LOpen;
    c.lstat = LLstat;
    return c;
  }();
  return calls;
}

std::vector<std::string> TakeCallLog() { return std::exchange(call_log, {}); }

const host::dbf::OsCalls& FaultyCalls() {
  static const host::dbf::OsCalls calls = [] {
    host::dbf::OsCalls c = Real();
    c.open = FOpen;
    c.close = FClose;
    c.pread = FPread;
    c.pwrite = FPwrite;
    c.fsync = FFsync;
    c.fstat = FFstat;
    c.fcntl_lock = FFcntl;
    c.rename = FRename;
    c.rename_noreplace = FRenameNoReplace;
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
