// The DBF host's test support:
//   raw tables and memo files   written byte by byte, independently of the engine
//   data sets on disk           DataSetDir, Dump, RaisedIfAny
//   faults                      any call of the OS-call table failing in turn (FaultyCalls)
//   the power-loss layer        what each call changed, told to a simulated disk (DiskCalls)
//   the call log                LoggedCalls
#include "firma/tests/dbf/dbf_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

using host::dbf::kOsCallMembers;
using host::dbf::kOsCallNames;
using host::dbf::OsCalls;

const OsCalls& Real() { return host::dbf::SystemCalls(); }

// The type of call I of the table: R (*)(A...).
template <size_t I>
using CallType =
    std::remove_cvref_t<decltype(std::declval<const OsCalls&>().*std::get<I>(kOsCallMembers))>;

constexpr size_t IndexOf(std::string_view name) {
  for (size_t i = 0; i < host::dbf::kOsCallCount; ++i) {
    if (kOsCallNames[i] == name) return i;
  }
  return host::dbf::kOsCallCount;
}
constexpr size_t kCloseCall = IndexOf("close");
constexpr size_t kClosedirCall = IndexOf("closedir");
constexpr size_t kPreadCall = IndexOf("pread");
constexpr size_t kPwriteCall = IndexOf("pwrite");
constexpr size_t kFsyncCall = IndexOf("fsync");
constexpr size_t kFdatasyncCall = IndexOf("fdatasync");
constexpr size_t kFstatCall = IndexOf("fstat");
constexpr size_t kFcntlCall = IndexOf("fcntl_lock");
constexpr size_t kReaddirCall = IndexOf("readdir");
constexpr size_t kOpenatCall = IndexOf("openat");
constexpr size_t kOpenat2Call = IndexOf("openat2");
constexpr size_t kFstatatCall = IndexOf("fstatat");
constexpr size_t kRenameat2Call = IndexOf("renameat2");
constexpr size_t kUnlinkatCall = IndexOf("unlinkat");
constexpr size_t kMkdiratCall = IndexOf("mkdirat");
static_assert(kCloseCall < host::dbf::kOsCallCount && kClosedirCall < host::dbf::kOsCallCount &&
                  kPreadCall < host::dbf::kOsCallCount && kPwriteCall < host::dbf::kOsCallCount &&
                  kFsyncCall < host::dbf::kOsCallCount &&
                  kFdatasyncCall < host::dbf::kOsCallCount &&
                  kFstatCall < host::dbf::kOsCallCount && kFcntlCall < host::dbf::kOsCallCount &&
                  kReaddirCall < host::dbf::kOsCallCount && kOpenatCall < host::dbf::kOsCallCount &&
                  kOpenat2Call < host::dbf::kOsCallCount &&
                  kFstatatCall < host::dbf::kOsCallCount &&
                  kRenameat2Call < host::dbf::kOsCallCount &&
                  kUnlinkatCall < host::dbf::kOsCallCount && kMkdiratCall < host::dbf::kOsCallCount,
              "the layers name calls the table has");

// A table whose call I is Through<I, CallType<I>>::Call, for every call the table holds.
template <template <size_t, typename> class Through, size_t... I>
OsCalls EveryCallThrough(std::index_sequence<I...>) {
  OsCalls calls{};
  ((calls.*std::get<I>(kOsCallMembers) = &Through<I, CallType<I>>::Call), ...);
  return calls;
}
template <template <size_t, typename> class Through>
OsCalls EveryCallThrough() {
  return EveryCallThrough<Through>(std::make_index_sequence<host::dbf::kOsCallCount>());
}

// The flags of an open, call I with its arguments; 0 for any other call.
template <size_t I, typename... A>
int OpenFlags(A... args) {
  if constexpr (I == kOpenatCall) {
    return std::get<2>(std::tuple{args...});
  } else if constexpr (I == kOpenat2Call) {
    return int(std::get<2>(std::tuple{args...})->flags);
  } else {
    return 0;
  }
}

// ---- faults ----

OsFault armed;
int seen = 0;
bool fired = false;
std::string fired_call;
const OsCalls* fault_below = nullptr;

// Opens of directories are a kind of their own, so that the nth open of a file stays the nth.
OsCall OpenKind(int flags) { return (flags & O_DIRECTORY) != 0 ? OsCall::kOpenDir : OsCall::kOpen; }

// The kind of the table's call I, as a fault names it; an open's by its flags.
OsCall KindOf(size_t i, int open_flags) {
  if (i == kOpenatCall || i == kOpenat2Call) return OpenKind(open_flags);
  if (i == kCloseCall) return OsCall::kClose;
  if (i == kPreadCall) return OsCall::kPread;
  if (i == kPwriteCall) return OsCall::kPwrite;
  if (i == kFsyncCall || i == kFdatasyncCall) return OsCall::kFsync;
  if (i == kFstatCall) return OsCall::kFstat;
  if (i == kFcntlCall) return OsCall::kFcntl;
  if (i == kRenameat2Call) return OsCall::kRename;
  if (i == kFstatatCall) return OsCall::kFstatat;
  if (i == kReaddirCall) return OsCall::kReaddir;
  return OsCall::kNone;
}

// Whether call I, moving `bytes` (pread, pwrite), fails now. A clock cannot fail, and a
// transfer of one byte cannot be cut short without looking like the end of the file.
bool Due(size_t i, int open_flags, size_t bytes) {
  if (armed.call == OsCall::kNone) return false;
  const std::string_view name = kOsCallNames[i];
  if (name == "monotonic_ms" || name == "sleep_ms") return false;
  if (armed.call != OsCall::kAny && armed.call != KindOf(i, open_flags)) return false;
  if (armed.error == kShortTransfer && ((i != kPreadCall && i != kPwriteCall) || bytes < 2)) {
    return false;
  }
  ++seen;
  if (seen == armed.nth || (armed.persistent && seen > armed.nth)) {
    if (!fired) {
      fired = true;
      fired_call = std::string(name) + " #" + std::to_string(seen);
    }
    return true;
  }
  return false;
}

template <size_t I, typename F>
struct Faulty;
template <size_t I, typename R, typename... A>
struct Faulty<I, R (*)(A...)> {
  static R Call(A... args) {
    const auto below = fault_below->*std::get<I>(kOsCallMembers);
    size_t bytes = 0;
    if constexpr (I == kPreadCall || I == kPwriteCall) bytes = std::get<2>(std::tuple{args...});
    if (!Due(I, OpenFlags<I>(args...), bytes)) return below(args...);
    if constexpr (I == kPreadCall || I == kPwriteCall) {
      if (armed.error == kShortTransfer) {
        auto [fd, buffer, size, offset] = std::tuple{args...};
        return below(fd, buffer, size / 2, offset);
      }
    }
    if constexpr (I == kCloseCall || I == kClosedirCall) {
      // The descriptor, and the directory's stream, are gone however closing fails.
      below(args...);
    }
    errno = armed.error;
    if constexpr (std::is_pointer_v<R>) {
      return nullptr;
    } else if constexpr (!std::is_void_v<R>) {
      return R(-1);
    }
  }
};

// ---- the power-loss layer ----

SimulatedDisk* disk = nullptr;
const OsCalls* disk_below = nullptr;
// The path of each descriptor the layer handed out, and its node where the disk models it.
std::map<int, std::string> paths;
std::map<int, int> nodes;
// The locks each descriptor holds: start -> (length, type).
std::map<int, std::map<off_t, std::pair<off_t, short>>> locks;
constexpr int kDbfLayer = 1;

// A record or append lock, or any exclusive one, means a change is being made; the shared
// lock every open table holds on its open byte does not.
void NoteLocks() {
  bool busy = false;
  for (const auto& [fd, held] : locks) {
    for (const auto& [start, lock] : held) {
      busy = busy || lock.second == F_WRLCK || start >= host::dbf::kLockBase;
    }
  }
  disk->Busy(kDbfLayer, busy);
}

int NodeOf(int fd) {
  auto it = nodes.find(fd);
  return it == nodes.end() ? -1 : it->second;
}

// The directory a descriptor names: one the layer handed out by the path it was opened at; one
// opened elsewhere (a data set's root that its host opened) as the system tells it.
std::string DirectoryPath(int dir) {
  auto it = paths.find(dir);
  if (it != paths.end()) return it->second;
  if (dir == AT_FDCWD) return std::filesystem::current_path().string();
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(dir);
  ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n < 0) {
    ADD_FAILURE() << "the power-loss layer cannot tell the directory of descriptor " << dir;
    return "";
  }
  return std::string(target, size_t(n));
}

// The path a directory descriptor and a name relative to it make, without "." parts.
std::string PathAt(int dir, const char* name) {
  std::string_view rest(name);
  std::string out = rest.substr(0, 1) == "/" ? "" : DirectoryPath(dir);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      size_t up = out.find_last_of('/');
      out.resize(up == std::string::npos || up == 0 ? 1 : up);
      continue;
    }
    if (out.empty() || out.back() != '/') out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

// An open at `path` by `open` (the call below), with its flags: the descriptor is the path's,
// and a file it creates or truncates is a change.
template <typename Open>
int DiskOpenAt(const std::string& path, int flags, Open&& open) {
  const bool existed = disk->Exists(path);
  const bool created = (flags & O_CREAT) != 0 && !existed;
  int fd = open();
  if (fd < 0) return fd;
  paths[fd] = path;
  nodes[fd] = disk->Opened(path, created);
  if ((flags & O_TRUNC) != 0 && existed) disk->Truncated(nodes[fd], 0);
  return fd;
}
int DiskOpenat(int dir, const char* path, int flags, mode_t mode) {
  return DiskOpenAt(PathAt(dir, path), flags,
                    [&] { return disk_below->openat(dir, path, flags, mode); });
}
int DiskOpenat2(int dir, const char* path, struct open_how* how, size_t size) {
  return DiskOpenAt(PathAt(dir, path), int(how->flags),
                    [&] { return disk_below->openat2(dir, path, how, size); });
}
void Forget(int fd) {
  paths.erase(fd);
  nodes.erase(fd);
}
int DiskClose(int fd) {
  Forget(fd);
  const bool held = locks.erase(fd) > 0;
  int rc = disk_below->close(fd);
  NoteLocks();
  if (held) disk->Released();
  return rc;
}
// A listing's stream closes the descriptor it was made over.
int DiskClosedir(DIR* dir) {
  Forget(::dirfd(dir));
  return disk_below->closedir(dir);
}
ssize_t DiskPwrite(int fd, const void* buffer, size_t size, off_t offset) {
  ssize_t n = disk_below->pwrite(fd, buffer, size, offset);
  if (n > 0) {
    disk->Wrote(NodeOf(fd), uint64_t(offset),
                std::string_view(static_cast<const char*>(buffer), size_t(n)));
  }
  return n;
}
// Of a file its writes, of a directory its entries.
int DiskFsync(int fd) {
  int rc = disk_below->fsync(fd);
  if (rc == 0) disk->Synced(NodeOf(fd));
  return rc;
}
int DiskFdatasync(int fd) {
  int rc = disk_below->fdatasync(fd);
  if (rc == 0) disk->Synced(NodeOf(fd));
  return rc;
}
int DiskRenameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if ((flags & ~unsigned(RENAME_NOREPLACE)) != 0) {
    ADD_FAILURE() << "the power-loss layer does not model renameat2 with flags " << flags;
  }
  int rc = disk_below->renameat2(from_dir, from, to_dir, to, flags);
  if (rc == 0) disk->Renamed(PathAt(from_dir, from), PathAt(to_dir, to));
  return rc;
}
int DiskUnlinkat(int dir, const char* path, int flags) {
  int rc = disk_below->unlinkat(dir, path, flags);
  if (rc == 0) disk->Removed(PathAt(dir, path));
  return rc;
}
int DiskMkdirat(int dir, const char* path, mode_t mode) {
  int rc = disk_below->mkdirat(dir, path, mode);
  if (rc == 0) disk->MadeDirectory(PathAt(dir, path));
  return rc;
}
int DiskFcntl(int fd, int command, struct flock* lock) {
  struct flock asked = *lock;
  int rc = disk_below->fcntl_lock(fd, command, lock);
  if (rc != 0 || command == F_OFD_GETLK) return rc;
  auto& held = locks[fd];
  if (asked.l_type == F_UNLCK) {
    const off_t end =
        asked.l_len == 0 ? std::numeric_limits<off_t>::max() : asked.l_start + asked.l_len;
    for (auto it = held.lower_bound(asked.l_start); it != held.end() && it->first < end;) {
      it = held.erase(it);
    }
  } else {
    held[asked.l_start] = {asked.l_len, asked.l_type};
  }
  NoteLocks();
  if (asked.l_type == F_UNLCK) disk->Released();
  return rc;
}

// The calls that change nothing on the disk, or nothing its checks look at (the mode and the
// owner of a file, a descriptor's status flags): run as they are. A listing made over a
// descriptor keeps it, so the descriptor's path stays known until closedir.
constexpr std::string_view kUnchanging[] = {
    "pread",      "fstat",     "fchmod",      "fchown", "realpath",     "readdir", "fstatat",
    "readlinkat", "fdopendir", "fcntl_setfl", "time",   "monotonic_ms", "sleep_ms"};

template <size_t I, typename F>
struct OnDisk;
template <size_t I, typename R, typename... A>
struct OnDisk<I, R (*)(A...)> {
  static R Call(A... args) {
    if constexpr (I == kOpenatCall) {
      return DiskOpenat(args...);
    } else if constexpr (I == kOpenat2Call) {
      return DiskOpenat2(args...);
    } else if constexpr (I == kCloseCall) {
      return DiskClose(args...);
    } else if constexpr (I == kClosedirCall) {
      return DiskClosedir(args...);
    } else if constexpr (I == kPwriteCall) {
      return DiskPwrite(args...);
    } else if constexpr (I == kFsyncCall) {
      return DiskFsync(args...);
    } else if constexpr (I == kFdatasyncCall) {
      return DiskFdatasync(args...);
    } else if constexpr (I == kRenameat2Call) {
      return DiskRenameat2(args...);
    } else if constexpr (I == kUnlinkatCall) {
      return DiskUnlinkat(args...);
    } else if constexpr (I == kMkdiratCall) {
      return DiskMkdirat(args...);
    } else if constexpr (I == kFcntlCall) {
      return DiskFcntl(args...);
    } else {
      if (std::find(std::begin(kUnchanging), std::end(kUnchanging), kOsCallNames[I]) ==
          std::end(kUnchanging)) {
        ADD_FAILURE() << "the power-loss layer does not model the call " << kOsCallNames[I];
      }
      return (disk_below->*std::get<I>(kOsCallMembers))(args...);
    }
  }
};

}  // namespace

const host::dbf::OsCalls& DiskCalls(SimulatedDisk& simulated, const host::dbf::OsCalls& below) {
  static const OsCalls calls = EveryCallThrough<OnDisk>();
  disk = &simulated;
  disk_below = &below;
  paths.clear();
  nodes.clear();
  locks.clear();
  return calls;
}

namespace {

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
int LFdatasync(int fd) {
  Note("fdatasync");
  return Real().fdatasync(fd);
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
int LMkdirat(int dir, const char* path, mode_t mode) {
  Note("mkdirat " + Base(path));
  return Real().mkdirat(dir, path, mode);
}
int LRenameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  Note("renameat2 " + Base(from) + " " + Base(to));
  return Real().renameat2(from_dir, from, to_dir, to, flags);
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
    c.fdatasync = LFdatasync;
    c.fdopendir = LFdopendir;
    c.openat = LOpenat;
    c.openat2 = LOpenat2;
    c.fstatat = LFstatat;
    c.fcntl_setfl = LSetfl;
    c.mkdirat = LMkdirat;
    c.renameat2 = LRenameat2;
    return c;
  }();
  return calls;
}

std::vector<std::string> TakeCallLog() { return std::exchange(call_log, {}); }

const host::dbf::OsCalls& FaultyCalls() { return FaultyCallsOver(Real()); }

const host::dbf::OsCalls& FaultyCallsOver(const host::dbf::OsCalls& below) {
  static const OsCalls calls = EveryCallThrough<Faulty>();
  fault_below = &below;
  return calls;
}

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
const std::string& FaultedCall() { return fired_call; }

}  // namespace fl::testing
