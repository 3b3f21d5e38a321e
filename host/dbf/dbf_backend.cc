#include "host/dbf/dbf_backend.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

#include "common/names.h"
#include "common/scope_exit.h"
#include "host/dbf/dbf_file.h"
#include "host/dbf/dbf_format.h"
#include "host/dbf/dbf_paths.h"
#include "host/dbf/os_calls.h"
#include "host/definitions.h"
#include "host/query.h"
#include "host/store_errors.h"

namespace fl::host::dbf {

namespace {

// Records are read in blocks of about this size: a scan costs one read per block and the
// memory of a cursor does not grow with its table.
constexpr size_t kBlockBytes = 64 * 1024;
// A structure update copies records in chunks of about this size.
constexpr size_t kCopyBytes = 256 * 1024;
// How often an open or an update starts again when the file was replaced under it.
constexpr int kReplacedRetries = 8;
constexpr std::string_view kCompanyTable = "FIRMA";

std::string Directory(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// What this process knows of a file beyond any one cursor: a counter bumped at every write,
// so that another work area over the same file reads its blocks again.
struct SharedFile {
  uint64_t generation = 0;
};

class SharedFiles {
 public:
  std::shared_ptr<SharedFile> For(const struct stat& st) {
    auto key = std::make_pair(st.st_dev, st.st_ino);
    std::shared_ptr<SharedFile> file = files_[key].lock();
    if (!file) {
      file = std::make_shared<SharedFile>();
      files_[key] = file;
    }
    // Drop the entries of files that no cursor holds any more.
    for (auto it = files_.begin(); it != files_.end();) {
      it = it->second.expired() ? files_.erase(it) : std::next(it);
    }
    return file;
  }

 private:
  std::map<std::pair<dev_t, ino_t>, std::weak_ptr<SharedFile>> files_;
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An open table file with its header read and checked.
struct OpenedFile {
  Fd fd;
  bool writable = false;
  struct stat st {};
  Layout layout;
};

Layout ReadLayout(const OsCalls& os, int fd, const struct stat& st, std::string_view operation,
                  const std::string& table, const std::string& path) {
  Place where{operation, table, path, 0};
  uint64_t size = uint64_t(st.st_size);
  std::string header(std::min<uint64_t>(size, kHeaderSize + 1), '\0');
  header.resize(ReadAt(os, fd, header.data(), header.size(), 0, operation, table, path));
  if (header.size() >= kHeaderSize) {
    size_t length = std::min<uint64_t>(HeaderLength(header), size);
    if (length > header.size()) {
      header.resize(length);
      header.resize(ReadAt(os, fd, header.data(), length, 0, operation, table, path));
    }
  }
  return ParseHeader(std::move(header), size, where);
}

// The header byte whose lowest bit announces a production index beside the table.
constexpr size_t kIndexFlagAt = 28;
// The index files of other programs, kept beside the table under its name.
constexpr std::string_view kIndexExtensions[] = {".ntx", ".cdx", ".mdx", ".idx"};

// The name of the entry after the last slash.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The entries of a directory, in no particular order. Raises an error of kind io naming the
// directory when it cannot be listed.
std::vector<std::string> ListEntries(const OsCalls& os, const std::string& dir,
                                     std::string_view operation, std::string_view table) {
  DIR* d = os.opendir(dir.c_str());
  if (d == nullptr) Raise(PosixError(operation, table, dir, "cannot list the directory", errno));
  std::vector<std::string> out;
  while (struct dirent* entry = os.readdir(d)) out.emplace_back(entry->d_name);
  os.closedir(d);
  return out;
}

// Why the table at `path` must not be written: an index file of another program beside it,
// or the production index its header announces; empty when there is none.
std::string ForeignIndex(const OsCalls& os, const std::string& path, bool production_flag,
                         std::string_view operation, std::string_view table) {
  std::string dir = Directory(path);
  std::string base = BaseName(path);
  size_t dot = base.find_last_of('.');
  if (dot != std::string::npos) base.resize(dot);
  std::vector<std::string> found;
  for (const std::string& entry : ListEntries(os, dir, operation, table)) {
    for (std::string_view extension : kIndexExtensions) {
      if (EqualsIgnoreCase(entry, base + std::string(extension))) found.push_back(entry);
    }
  }
  std::sort(found.begin(), found.end());
  std::string where = dir == "/" ? "/" : dir + "/";
  if (!found.empty()) {
    return "index file " + where + found.front() +
           " is not kept up to date by this program, so the table is not written";
  }
  if (production_flag) {
    return path +
           ": the header announces a production index, which this program does not keep up "
           "to date, so the table is not written";
  }
  return "";
}

class DbfCursor final : public Cursor {
 public:
  struct Filter {
    int column;
    Value wanted;
  };

  DbfCursor(const OsCalls& os, OpenedFile file, Resolved where, std::shared_ptr<SharedFile> shared,
            int64_t wait_ms)
      : os_(os),
        fd_(std::move(file.fd)),
        writable_(file.writable),
        path_(std::move(where.path)),
        table_(std::move(where.table)),
        layout_(std::move(file.layout)),
        shared_(std::move(shared)),
        wait_ms_(wait_ms),
        count_(layout_.record_count) {
    production_index_ =
        layout_.header.size() > kIndexFlagAt && (uint8_t(layout_.header[kIndexFlagAt]) & 0x01) != 0;
    layout_.header.clear();
    layout_.header.shrink_to_fit();
    for (const Field& f : layout_.fields) {
      index_.emplace(f.def.name, int(columns_.size()));
      columns_.push_back(f.def);
    }
    block_capacity_ = std::max<size_t>(1, kBlockBytes / layout_.record_length);
  }
  // A destructor cannot raise: the work areas unlock first, so that a failure to store is
  // reported; here it is only dropped.
  ~DbfCursor() override {
    if (locked_ != 0) (void)RunSilently([&] { Unlock(); });
    ReleaseAppendLock();
  }

  // Positions on the first live (and matching) record.
  void Start(std::optional<Filter> filter) {
    filter_ = std::move(filter);
    Advance(1);
  }

  const std::string& table() const override { return table_; }
  const std::vector<ColumnDef>& columns() const override { return columns_; }

  int ColumnIndex(std::string_view name) const override {
    auto it = index_.find(name);
    return it == index_.end() ? -1 : it->second;
  }

  bool Eof() override { return eof_; }

  // A scan's step is the next record of the block in hand; anything else takes the long way.
  void Skip() override {
    if (eof_) return;
    const int64_t next = pos_ + 1;
    if (!filter_ && InBlock(next) && *RecordInBlock(next) != kDeletedFlag) {
      pos_ = next;
      return;
    }
    Advance(next);
  }

  Value Get(int column) override {
    const Field& field = layout_.fields[size_t(column)];
    // Scans mostly read whole numbers of the record in hand: blanks, then digits.
    if (!eof_ && pos_ != held_ && field.def.kind == 'N' && field.def.decimals == 0 &&
        field.def.width <= 18 && InBlock(pos_)) {
      const char* bytes = RecordInBlock(pos_) + field.offset;
      const int width = field.def.width;
      int i = 0;
      while (i < width && bytes[i] == ' ') ++i;
      if (i < width) {
        int64_t n = 0;
        for (; i < width; ++i) {
          unsigned digit = unsigned(uint8_t(bytes[i])) - '0';
          if (digit > 9) break;
          n = n * 10 + digit;
        }
        if (i == width) return Int(n);
      }
    }
    return ReadCurrent(field);
  }

  void Put(int column, const Value& value) override {
    const Field& field = layout_.fields[size_t(column)];
    Place where{"REPLACE", table_, path_, pos_};
    if (eof_) RaiseFor(ErrorKind::kRuntime, "REPLACE", table_, field.def.name, "no current record");
    if (locked_ != pos_) {
      RaiseFor(ErrorKind::kRuntime, "REPLACE", table_, field.def.name,
               "record " + std::to_string(pos_) + " is not locked");
    }
    RefuseWithForeignIndex("REPLACE", field.def.name);
    std::string bytes(size_t(field.def.width), ' ');
    if (appending_) {
      // A value the new record refuses withdraws it: no blank record is left behind.
      std::optional<Error> refused =
          RunSilently([&] { Encode(field, value, bytes.data(), where); });
      if (refused) {
        WithdrawAppend();
        Raise(std::move(*refused));
      }
    } else {
      Encode(field, value, bytes.data(), where);
    }
    Hold();
    std::memcpy(image_.data() + field.offset, bytes.data(), bytes.size());
    dirty_from_ = std::min(dirty_from_, field.offset);
    dirty_to_ = std::max(dirty_to_, field.offset + bytes.size());
  }

  bool Lock() override {
    if (eof_) RaiseFor(ErrorKind::kRuntime, "RECLOCK", table_, "", "no current record to lock");
    Writable("RECLOCK");
    // The record held is ours, as it is in memory.
    if (held_ == pos_) return true;
    if (locked_ != pos_) {
      if (!TryLock(os_, fd_.get(), RecordLockByte(pos_), 1, LockMode::kExclusive, table_, path_)) {
        return false;
      }
      // Storing what the first lock held may fail; the new lock is not kept then.
      ScopeExit drop([&] { dbf::Unlock(os_, fd_.get(), RecordLockByte(pos_), 1); });
      Unlock();
      drop.Dismiss();
      locked_ = pos_;
    }
    // Another user may have changed the record since we read it.
    Reread(pos_);
    return true;
  }

  void LockWait(std::chrono::milliseconds bound) override {
    if (eof_) {
      RaiseFor(ErrorKind::kRuntime, "FORCERECLOCK", table_, "", "no current record to lock");
    }
    Writable("FORCERECLOCK");
    int64_t deadline = os_.monotonic_ms() + bound.count();
    int64_t pause = 1;
    while (!Lock()) {
      int64_t now = os_.monotonic_ms();
      if (now >= deadline) {
        RaiseRecordLocked("FORCERECLOCK", table_, pos_);
      }
      os_.sleep_ms(std::min(pause, deadline - now));
      pause = std::min<int64_t>(pause * 2, 50);
    }
  }

  void Unlock() override {
    if (locked_ == 0) return;
    // The locks go however the store ends; a record not stored is then withdrawn.
    ScopeExit release([&] { ReleaseRecord(); });
    if (appending_) {
      StoreAppended();
    } else if (held_ != 0) {
      StoreChanges();
    }
  }

  void SerializeAppends(std::chrono::milliseconds bound,
                        const std::function<void()>& body) override {
    if (serialising_) {
      body();  // already serialised by an outer call
      return;
    }
    Unlock();
    // A table opened for reading only is held against appenders with a shared lock: a body
    // that only looks sees the table as it is, and one that appends is refused there.
    TakeAppendLock(bound.count(), "RECAPPEND");
    serialising_ = true;
    ScopeExit end([&] {
      serialising_ = false;
      // A record appended and not yet stored keeps the lock until Unlock stores it.
      if (!appending_) ReleaseAppendLock();
    });
    // Another user may have appended before we got the lock.
    block_records_ = 0;
    RefreshCount("RECAPPEND");
    Advance(1);
    body();
    // What body appended is stored before another user may append; it stays current and
    // locked.
    if (appending_) {
      ScopeExit withdraw([&] {
        if (appending_) ReleaseRecord();
      });
      StoreAppended();
    }
  }

  void Append() override {
    Writable("RECAPPEND");
    RefuseWithForeignIndex("RECAPPEND", "");
    Unlock();
    TakeAppendLock(wait_ms_, "RECAPPEND");
    ScopeExit release_append([&] {
      if (!appending_ && !serialising_) ReleaseAppendLock();
    });
    // The count is read under the append lock: another appender may have moved it.
    char count_bytes[4];
    if (ReadAt(os_, fd_.get(), count_bytes, 4, kCountAt, "RECAPPEND", table_, path_) != 4) {
      RaiseFor(ErrorKind::kCorrupt, "RECAPPEND", table_, "", path_ + ": truncated header");
    }
    int64_t count = RecordCount(std::string_view(count_bytes, 4));
    CheckCount(count, "RECAPPEND");
    int64_t record = count + 1;
    if (record >= kRecordRegionLength || count >= int64_t(UINT32_MAX)) {
      RaiseFor(ErrorKind::kRuntime, "RECAPPEND", table_, "", "table " + table_ + " is full");
    }
    // Nobody can hold the lock of a record that does not exist yet; a program that does is
    // told so rather than waited for.
    if (!TryLock(os_, fd_.get(), RecordLockByte(record), 1, LockMode::kExclusive, table_, path_)) {
      RaiseRecordLocked("RECAPPEND", table_, record);
    }
    // The record stays in memory until it is stored; the count of the file is unchanged.
    image_.assign(layout_.record_length, ' ');
    held_ = record;
    appending_ = true;
    locked_ = record;
    count_ = count;
    pos_ = record;
    eof_ = false;
  }

  int64_t RecordNumber() override { return eof_ ? 0 : pos_; }

 private:
  void Writable(std::string_view operation) {
    if (!writable_) {
      RaiseFor(ErrorKind::kIo, operation, table_, "",
               path_ + ": the table could be opened for reading only");
    }
  }

  void RefuseWithForeignIndex(std::string_view operation, std::string_view column) {
    if (!index_checked_) {
      foreign_index_ = ForeignIndex(os_, path_, production_index_, operation, table_);
      index_checked_ = true;
    }
    if (!foreign_index_.empty()) {
      RaiseFor(ErrorKind::kRuntime, operation, table_, column, foreign_index_);
    }
  }

  void TakeAppendLock(int64_t wait_ms, std::string_view operation) {
    if (append_locked_) return;
    LockMode mode = writable_ ? LockMode::kExclusive : LockMode::kShared;
    if (!LockWithin(os_, fd_.get(), kAppendLockByte, 1, mode, wait_ms, table_, path_)) {
      RaiseFor(ErrorKind::kLocked, operation, table_, "",
               "table " + table_ + " is being appended to by another user");
    }
    append_locked_ = true;
  }

  void ReleaseAppendLock() noexcept {
    if (!append_locked_) return;
    dbf::Unlock(os_, fd_.get(), kAppendLockByte, 1);
    append_locked_ = false;
  }

  // The record to write into, held in memory until Unlock: a copy of the locked record.
  void Hold() {
    if (held_ == pos_) return;
    const char* record = Record(pos_);
    image_.assign(record, layout_.record_length);
    held_ = pos_;
    dirty_from_ = layout_.record_length;
    dirty_to_ = 0;
  }

  // The columns written under the lock, in one write, and the header's date once.
  void StoreChanges() {
    if (dirty_from_ >= dirty_to_) return;
    WriteAt(os_, fd_.get(), image_.data() + dirty_from_, dirty_to_ - dirty_from_,
            layout_.RecordOffset(held_) + dirty_from_, "REPLACE", table_, path_);
    if (InBlock(held_)) {
      std::memcpy(block_.data() + size_t(held_ - block_first_) * layout_.record_length,
                  image_.data(), image_.size());
    }
    Wrote();
    dirty_from_ = layout_.record_length;
    dirty_to_ = 0;
    if (!dated_) {
      std::string date = DateBytes(os_.time(nullptr));
      WriteAt(os_, fd_.get(), date.data(), date.size(), kDateAt, "REPLACE", table_, path_);
      dated_ = true;
    }
  }

  // The record first, then the count: a crash in between leaves bytes past the counted
  // records, which readers ignore and the next append overwrites. The record stays locked
  // and current; the append lock is released unless appends are serialised.
  void StoreAppended() {
    std::string bytes = image_;
    bytes += kEndOfFile;
    WriteAt(os_, fd_.get(), bytes.data(), bytes.size(), layout_.RecordOffset(held_), "RECAPPEND",
            table_, path_);
    std::string header = DateBytes(os_.time(nullptr)) + CountBytes(uint32_t(held_));
    WriteAt(os_, fd_.get(), header.data(), header.size(), kDateAt, "RECAPPEND", table_, path_);
    appending_ = false;
    count_ = held_;
    held_ = 0;
    dated_ = true;
    Wrote();
    block_records_ = 0;
    if (!serialising_) ReleaseAppendLock();
  }

  // The append is given up: nothing of it reached the file; the cursor is at end of file.
  void WithdrawAppend() noexcept { ReleaseRecord(); }

  // Releases the record lock and forgets what was held; an append not stored is withdrawn.
  void ReleaseRecord() noexcept {
    if (locked_ != 0) dbf::Unlock(os_, fd_.get(), RecordLockByte(locked_), 1);
    locked_ = 0;
    held_ = 0;
    if (appending_) {
      appending_ = false;
      eof_ = true;
      pos_ = count_ + 1;
    }
    if (!serialising_) ReleaseAppendLock();
  }

  void CheckCount(int64_t count, std::string_view operation) {
    struct stat st {};
    if (os_.fstat(fd_.get(), &st) != 0) {
      Raise(PosixError(operation, table_, path_, "cannot examine the file", errno));
    }
    uint64_t needed = layout_.RecordOffset(count + 1);
    if (needed > uint64_t(st.st_size)) {
      RaiseFor(ErrorKind::kCorrupt, operation, table_, "",
               path_ + ": the header counts " + std::to_string(count) +
                   " records, but the file has only " + std::to_string(st.st_size) + " bytes");
    }
  }

  bool InBlock(int64_t record) const {
    return record >= block_first_ && record < block_first_ + block_records_ &&
           block_generation_ == shared_->generation;
  }

  // After a write of ours: other cursors of this process read their blocks again. Our own
  // block was changed in place, and stays valid unless it already was stale.
  void Wrote() {
    bool fresh = block_generation_ == shared_->generation;
    ++shared_->generation;
    if (fresh) block_generation_ = shared_->generation;
  }

  const char* RecordInBlock(int64_t record) const {
    return block_.data() + size_t(record - block_first_) * layout_.record_length;
  }

  const char* Record(int64_t record) {
    if (!InBlock(record)) Load(record);
    return RecordInBlock(record);
  }

  // Any value of the current record, blank at the end of the table.
  [[gnu::noinline]] Value ReadCurrent(const Field& field) {
    if (eof_) return BlankValue(field.def);
    const char* record = pos_ == held_ ? image_.data() : Record(pos_);
    return dbf::Decode(field, record + field.offset, Place{"FIELD", table_, path_, pos_});
  }

  void Load(int64_t first) {
    int64_t records = std::min<int64_t>(int64_t(block_capacity_), count_ - first + 1);
    size_t bytes = size_t(records) * layout_.record_length;
    block_.resize(bytes);
    block_records_ = 0;
    size_t got = ReadAt(os_, fd_.get(), block_.data(), bytes, layout_.RecordOffset(first), "FIELD",
                        table_, path_);
    if (got < bytes) {
      int64_t record = first + int64_t(got / layout_.record_length);
      RaiseFor(ErrorKind::kCorrupt, "FIELD", table_, "",
               path_ + ": the file ends inside record " + std::to_string(record));
    }
    block_first_ = first;
    block_records_ = records;
    block_generation_ = shared_->generation;
  }

  void Reread(int64_t record) {
    if (!InBlock(record)) {
      Load(record);
      return;
    }
    char* slot = block_.data() + size_t(record - block_first_) * layout_.record_length;
    size_t got = ReadAt(os_, fd_.get(), slot, layout_.record_length, layout_.RecordOffset(record),
                        "RECLOCK", table_, path_);
    if (got < layout_.record_length) {
      block_records_ = 0;
      RaiseFor(ErrorKind::kCorrupt, "RECLOCK", table_, "",
               path_ + ": the file ends inside record " + std::to_string(record));
    }
  }

  // Another user may have appended since we read the count.
  void RefreshCount(std::string_view operation = "DBSKIP") {
    char bytes[4];
    if (ReadAt(os_, fd_.get(), bytes, 4, kCountAt, operation, table_, path_) != 4) {
      RaiseFor(ErrorKind::kCorrupt, operation, table_, "", path_ + ": truncated header");
    }
    int64_t count = RecordCount(std::string_view(bytes, 4));
    if (count == count_) return;
    CheckCount(count, operation);
    count_ = count;
  }

  bool Matches(const char* record, int64_t number) {
    const Field& field = layout_.fields[size_t(filter_->column)];
    Value stored = dbf::Decode(field, record + field.offset, Place{"XQL", table_, path_, number});
    return QueryValueMatches(stored, filter_->wanted);
  }

  [[gnu::noinline]] void Advance(int64_t from) {
    for (int64_t r = from;; ++r) {
      if (r > count_) {
        RefreshCount();
        if (r > count_) {
          eof_ = true;
          pos_ = count_ + 1;
          return;
        }
      }
      const char* record = Record(r);
      if (record[0] != kDeletedFlag && (!filter_ || Matches(record, r))) {
        pos_ = r;
        eof_ = false;
        return;
      }
    }
  }

  const OsCalls& os_;
  Fd fd_;
  bool writable_;
  std::string path_;
  std::string table_;
  Layout layout_;
  std::vector<ColumnDef> columns_;
  NameIndex index_;
  std::shared_ptr<SharedFile> shared_;
  int64_t wait_ms_;
  std::optional<Filter> filter_;

  int64_t count_;
  int64_t pos_ = 1;
  bool eof_ = true;
  int64_t locked_ = 0;
  bool dated_ = false;

  // The record written to, held until Unlock: the appended one (not yet in the file's count)
  // or a copy of the locked one with the bytes from dirty_from_ to dirty_to_ changed.
  int64_t held_ = 0;
  bool appending_ = false;
  std::string image_;
  size_t dirty_from_ = 0;
  size_t dirty_to_ = 0;
  bool append_locked_ = false;
  bool serialising_ = false;

  bool production_index_ = false;
  bool index_checked_ = false;
  std::string foreign_index_;

  std::vector<char> block_;
  size_t block_capacity_ = 1;
  int64_t block_first_ = 0;
  int64_t block_records_ = 0;
  uint64_t block_generation_ = 0;
};

// Who owns a file and its mode; -1 leaves owner or group to the running user.
struct Ownership {
  uid_t owner;
  gid_t group;
  mode_t mode;
};

// A file created beside its target; removed again unless it was renamed into place.
class TempFile {
 public:
  TempFile(const OsCalls& os, std::string path) : os_(os), path_(std::move(path)) {}
  ~TempFile() {
    if (!path_.empty()) os_.unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  void Placed() { path_.clear(); }

 private:
  const OsCalls& os_;
  std::string path_;
};

// One column of the updated table and where its bytes come from.
struct Target {
  ColumnDef def;
  int source = -1;  // index of the old column; -1 for a new, blank column
};

// The old columns in their order, each widened where the definition is wider, then the
// columns the definition has and the table lacks. Columns unknown to the definition stay.
std::vector<Target> Plan(const Layout& old, const TableDef& def, bool* changed) {
  std::vector<Target> out;
  *changed = false;
  for (size_t i = 0; i < old.fields.size(); ++i) {
    Target t{old.fields[i].def, int(i)};
    for (const ColumnDef& want : def.columns) {
      if (!EqualsIgnoreCase(want.name, t.def.name)) continue;
      bool numeric =
          (want.kind == 'N' || want.kind == 'F') && (t.def.kind == 'N' || t.def.kind == 'F');
      bool same = want.kind == t.def.kind || numeric;
      if (same && (t.def.kind == 'C' || numeric) && want.width > t.def.width) {
        t.def.width = want.width;
        *changed = true;
      }
    }
    out.push_back(std::move(t));
  }
  for (const ColumnDef& want : def.columns) {
    bool present = false;
    for (const Field& f : old.fields) present = present || EqualsIgnoreCase(f.def.name, want.name);
    if (!present) {
      out.push_back(Target{want, -1});
      *changed = true;
    }
  }
  return out;
}

class DbfBackend final : public Backend {
 public:
  explicit DbfBackend(const DbfOptions& options)
      : os_(options.os ? *options.os : SystemCalls()),
        data_(os_, options.root, options.data_dir),
        wait_ms_(options.lock_wait.count()),
        create_company_table_(options.create_company_table) {}

  // Only a table that is not there is answered with nullptr; one that is there and cannot be
  // read raises, so that a damaged table is never taken for a missing one.
  std::unique_ptr<Cursor> Open(std::string_view table, Error* why) override {
    constexpr std::string_view op = "OTWORZZBIOR";
    Resolved r = data_.Table(table, op);
    std::unique_ptr<Cursor> cursor;
    std::optional<Error> failed;
    if (r.exists) {
      failed = RunSilently([&] { cursor = OpenTable(r, op, "", Value()); });
      if (!failed) return cursor;
      // Removed between the look and the open: missing after all.
      struct stat st {};
      bool gone = failed->kind == ErrorKind::kNotFound && os_.lstat(r.path.c_str(), &st) != 0 &&
                  errno == ENOENT;
      if (!gone) Raise(std::move(*failed));
    }
    why->kind = ErrorKind::kNotFound;
    why->operation = std::string(op);
    why->table = r.table;
    why->column.clear();
    why->description = r.path + ": the table does not exist";
    why->detail.clear();
    return nullptr;
  }

  bool FileExists(std::string_view path) override {
    Resolved r = data_.File(path, "FEXISTS");
    if (!r.exists) return false;
    struct stat st {};
    return os_.lstat(r.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  bool IsSqlTable(std::string_view) override { return false; }

  bool Exists(std::string_view statement) override {
    return !StatementCursor(statement, "XQLEXISTS")->Eof();
  }

  std::unique_ptr<Cursor> Query(std::string_view statement) override {
    return StatementCursor(statement, "XQL");
  }

  std::unique_ptr<Cursor> Query(std::string_view text, const Value& value) override {
    auto q = ParseTemplate(text);
    if (!q) RaiseUnknownShape("XQL", text);
    Resolved r;
    if (EqualsIgnoreCase(q->table, kCompanyTable)) {
      // The company table of the year asked for lies in that year's directory.
      bool whole = value.IsWhole() || (value.IsDecimal() && std::isfinite(value.AsDecimal()) &&
                                       value.AsDecimal() == std::trunc(value.AsDecimal()) &&
                                       std::fabs(value.AsDecimal()) < 1e9);
      if (!whole) {
        RaiseFor(ErrorKind::kArgument, "XQL", kCompanyTable, q->column,
                 "expected an accounting year, got " + Repr(value));
      }
      int64_t year = value.IsWhole() ? value.AsWhole() : int64_t(value.AsDecimal());
      r = data_.YearTable(year, kCompanyTable, "XQL");
      if (!r.exists) return nullptr;
    } else {
      r = data_.Table(q->table, "XQL");
    }
    std::unique_ptr<DbfCursor> cursor = OpenTable(std::move(r), "XQL", q->column, value);
    if (cursor->Eof()) return nullptr;
    return cursor;
  }

  StructureChange UpdateStructure(std::string_view path) override {
    constexpr std::string_view op = "XDLSTRUCTUREUPDATE";
    Resolved r = data_.Table(path, op);
    const TableDef* def = FindDefinition(r.table);
    if (def == nullptr) {
      RaiseFor(ErrorKind::kNotFound, op, r.table, "",
               "the application defines no table " + r.table);
    }
    for (int attempt = 0; attempt < kReplacedRetries; ++attempt) {
      StructureChange change(r.table);
      if (!r.exists && !create_company_table_ && EqualsIgnoreCase(r.table, kCompanyTable)) {
        // A blank company table would be selected as a blank company, and its year taken for
        // one of the data set.
        RaiseFor(ErrorKind::kNotFound, op, r.table, "",
                 r.path + ": the company table of the year does not exist; it is not created");
      }
      if (r.exists ? Restructure(r, *def, &change) : Create(r, *def, &change)) return change;
      r = data_.Table(path, op);
    }
    RaiseFor(ErrorKind::kLocked, op, r.table, "",
             r.path + ": the file keeps being replaced by another user");
  }

 private:
  std::unique_ptr<Cursor> StatementCursor(std::string_view statement, std::string_view operation) {
    auto q = ParseStatement(statement);
    if (!q) RaiseUnknownShape(operation, statement);
    Resolved r = data_.Table(q->table, operation);
    return OpenTable(std::move(r), operation, q->column, q->literal ? *q->literal : Value());
  }

  // Opens the file with the open byte held shared, so that no structure update runs while
  // the table is open. An update that replaced the file before we got the byte leaves us
  // the old file: we start again on the new one.
  OpenedFile OpenFile(const Resolved& r, std::string_view operation) {
    if (!r.exists) {
      RaiseFor(ErrorKind::kNotFound, operation, r.table, "", r.path + ": the table does not exist");
    }
    for (int attempt = 0; attempt < kReplacedRetries; ++attempt) {
      OpenedFile f;
      int fd = os_.open(r.path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
      f.writable = fd >= 0;
      if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        fd = os_.open(r.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
      }
      if (fd < 0) Raise(PosixError(operation, r.table, r.path, "cannot open the table", errno));
      f.fd = Fd(&os_, fd);
      if (os_.fstat(fd, &f.st) != 0) {
        Raise(PosixError(operation, r.table, r.path, "cannot examine the file", errno));
      }
      if (!S_ISREG(f.st.st_mode)) {
        RaiseFor(ErrorKind::kArgument, operation, r.table, "", r.path + ": not a table file");
      }
      if (!LockWithin(os_, fd, kOpenLockByte, 1, LockMode::kShared, wait_ms_, r.table, r.path)) {
        RaiseFor(ErrorKind::kLocked, operation, r.table, "",
                 r.path + ": the table is being restructured by another user");
      }
      struct stat now {};
      if (os_.lstat(r.path.c_str(), &now) != 0 || !SameFile(now, f.st)) continue;
      // The size may have changed while we waited.
      if (os_.fstat(fd, &f.st) != 0) {
        Raise(PosixError(operation, r.table, r.path, "cannot examine the file", errno));
      }
      f.layout = ReadLayout(os_, fd, f.st, operation, r.table, r.path);
      return f;
    }
    RaiseFor(ErrorKind::kLocked, operation, r.table, "",
             r.path + ": the file keeps being replaced by another user");
  }

  std::unique_ptr<DbfCursor> OpenTable(const Resolved& r, std::string_view operation,
                                       std::string_view filter_column, const Value& wanted) {
    OpenedFile f = OpenFile(r, operation);
    std::shared_ptr<SharedFile> shared = shared_files_.For(f.st);
    auto cursor = std::make_unique<DbfCursor>(os_, std::move(f), r, shared, wait_ms_);
    std::optional<DbfCursor::Filter> filter;
    if (!filter_column.empty()) {
      int column = cursor->ColumnIndex(filter_column);
      if (column < 0) {
        RaiseFor(ErrorKind::kNotFound, operation, cursor->table(), filter_column,
                 "table " + cursor->table() + " has no column " + std::string(filter_column));
      }
      filter = DbfCursor::Filter{column, wanted};
    }
    cursor->Start(std::move(filter));
    return cursor;
  }

  void SyncDirectory(const std::string& file, std::string_view table) {
    std::string dir = Directory(file);
    int fd = os_.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) Raise(PosixError("XDLSTRUCTUREUPDATE", table, dir, "cannot open", errno));
    Fd guard(&os_, fd);
    if (os_.fsync(fd) != 0) {
      Raise(PosixError("XDLSTRUCTUREUPDATE", table, dir, "cannot flush the directory", errno));
    }
  }

  std::string TempName(const std::string& path) {
    return path + "." + std::to_string(::getpid()) + ".tmp";
  }

  // Writes the whole file beside its target and flushes it; the caller renames it.
  // The new file gets the owner and group given (-1: the running user's) and the mode, not
  // what the running user's umask would give: on a shared data set every user keeps access.
  // An owner or group the system does not let us give is left as it is.
  template <typename Body>
  void WriteTemp(TempFile& temp, const Ownership& own, std::string_view table, Body&& body) {
    constexpr std::string_view op = "XDLSTRUCTUREUPDATE";
    os_.unlink(temp.path().c_str());  // left by a process of ours that was killed
    int fd = os_.open(temp.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) Raise(PosixError(op, table, temp.path(), "cannot create", errno));
    Fd out(&os_, fd);
    GiveOwnership(fd, own, op, table, temp.path());
    // After the owner: changing it may clear the set-id bits.
    if (os_.fchmod(fd, own.mode) != 0) {
      Raise(PosixError(op, table, temp.path(), "cannot set the permissions", errno));
    }
    body(fd);
    if (os_.fsync(fd) != 0) Raise(PosixError(op, table, temp.path(), "cannot flush", errno));
  }

  // Sets owner and group where the system lets us; only a failure other than "not permitted"
  // is an error.
  void GiveOwnership(int fd, const Ownership& own, std::string_view op, std::string_view table,
                     const std::string& path) {
    if (own.owner == uid_t(-1) && own.group == gid_t(-1)) return;
    auto refused = [](int err) { return err == EPERM || err == EINVAL; };
    if (os_.fchown(fd, own.owner, own.group) == 0) return;
    int err = errno;
    if (refused(err) && own.owner != uid_t(-1) && own.group != gid_t(-1)) {
      // The owner is not ours to give; the group may still be.
      err = os_.fchown(fd, uid_t(-1), own.group) == 0 ? 0 : errno;
    }
    if (err != 0 && !refused(err)) Raise(PosixError(op, table, path, "cannot set the owner", err));
  }

  // What a new table in `dir` gets: the group and mode of the first table there by name, or
  // else the directory's group and its mode without the execute bits.
  Ownership NewTableOwnership(const std::string& dir, std::string_view table) {
    constexpr std::string_view op = "XDLSTRUCTUREUPDATE";
    std::vector<std::string> tables;
    for (const std::string& entry : ListEntries(os_, dir, op, table)) {
      if (entry.size() > 4 && EqualsIgnoreCase(entry.substr(entry.size() - 4), ".dbf")) {
        tables.push_back(entry);
      }
    }
    std::sort(tables.begin(), tables.end());
    struct stat st {};
    for (const std::string& entry : tables) {
      if (os_.lstat((dir + "/" + entry).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        return Ownership{uid_t(-1), st.st_gid, mode_t(st.st_mode & 0777)};
      }
    }
    if (os_.lstat(dir.c_str(), &st) != 0) {
      Raise(PosixError(op, table, dir, "cannot examine the directory", errno));
    }
    return Ownership{uid_t(-1), st.st_gid, mode_t(st.st_mode & 0666)};
  }

  // A directory made for a table takes the group and mode of the one it is made in.
  void MakeDirectory(const std::string& dir, std::string_view table) {
    constexpr std::string_view op = "XDLSTRUCTUREUPDATE";
    if (os_.mkdir(dir.c_str(), 0700) != 0) {
      if (errno == EEXIST) return;
      Raise(PosixError(op, table, dir, "cannot create the directory", errno));
    }
    std::string parent = Directory(dir);
    struct stat st {};
    if (os_.lstat(parent.c_str(), &st) != 0) {
      Raise(PosixError(op, table, parent, "cannot examine the directory", errno));
    }
    int fd = os_.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) Raise(PosixError(op, table, dir, "cannot open", errno));
    Fd guard(&os_, fd);
    GiveOwnership(fd, Ownership{uid_t(-1), st.st_gid, 0}, op, table, dir);
    if (os_.fchmod(fd, st.st_mode & 07777) != 0) {
      Raise(PosixError(op, table, dir, "cannot set the permissions", errno));
    }
  }

  // Temporary files of updates that were killed: <table file>.<pid>.tmp of a process that no
  // longer exists. A file of a live process, or of any other name, is left alone; one that
  // cannot be removed is left for the next update.
  void RemoveStaleTemps(const std::string& path, std::string_view table) {
    const std::string prefix = BaseName(path) + ".";
    constexpr std::string_view suffix = ".tmp";
    std::string dir = Directory(path);
    for (const std::string& entry : ListEntries(os_, dir, "XDLSTRUCTUREUPDATE", table)) {
      if (entry.size() <= prefix.size() + suffix.size() ||
          entry.compare(0, prefix.size(), prefix) != 0 ||
          entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0) {
        continue;
      }
      std::string_view digits(entry);
      digits = digits.substr(prefix.size(), digits.size() - prefix.size() - suffix.size());
      if (digits.size() > 9 ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        continue;
      }
      pid_t pid = pid_t(std::stol(std::string(digits)));
      if (pid <= 0 || pid == ::getpid()) continue;
      if (::kill(pid, 0) == -1 && errno == ESRCH) os_.unlink((dir + "/" + entry).c_str());
    }
  }

  void RefuseWithForeignIndex(const std::string& path, bool production_flag,
                              std::string_view table) {
    constexpr std::string_view op = "XDLSTRUCTUREUPDATE";
    std::string why = ForeignIndex(os_, path, production_flag, op, table);
    if (!why.empty()) RaiseFor(ErrorKind::kRuntime, op, table, "", why);
  }

  bool Create(const Resolved& r, const TableDef& def, StructureChange* change) {
    constexpr std::string_view op = "XDLSTRUCTUREUPDATE";
    if (r.missing > 2) {
      RaiseFor(ErrorKind::kNotFound, op, r.table, "",
               Directory(Directory(r.path)) + ": the directory does not exist");
    }
    std::string dir = Directory(r.path);
    if (r.missing == 2) {
      MakeDirectory(dir, r.table);
    } else {
      // An index left by another program would not match the new table.
      RefuseWithForeignIndex(r.path, false, r.table);
    }
    Layout layout = NewLayout(def.columns, os_.time(nullptr));
    std::string bytes = layout.header + kEndOfFile;
    TempFile temp(os_, TempName(r.path));
    WriteTemp(temp, NewTableOwnership(dir, r.table), r.table, [&](int fd) {
      WriteAt(os_, fd, bytes.data(), bytes.size(), 0, op, r.table, temp.path());
    });
    if (os_.rename_noreplace(temp.path().c_str(), r.path.c_str()) != 0) {
      if (errno == EEXIST) return false;  // another user created it meanwhile
      Raise(PosixError(op, r.table, r.path, "cannot put the new table in place", errno));
    }
    temp.Placed();
    SyncDirectory(r.path, r.table);
    RemoveStaleTemps(r.path, r.table);
    change->created = true;
    return true;
  }

  // The rewrite goes to a file beside the table, flushed, then renamed over it: a crash at
  // any moment leaves the old file or the new one whole. It runs only while it holds the
  // open byte and the record region exclusively, so no work area anywhere has the table
  // open. A table already current is not touched at all.
  bool Restructure(const Resolved& r, const TableDef& def, StructureChange* change) {
    constexpr std::string_view op = "XDLSTRUCTUREUPDATE";
    int raw = os_.open(r.path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
    if (raw < 0) Raise(PosixError(op, r.table, r.path, "cannot open the table", errno));
    Fd fd(&os_, raw);
    struct stat st {};
    if (os_.fstat(raw, &st) != 0) Raise(PosixError(op, r.table, r.path, "cannot examine", errno));
    if (!S_ISREG(st.st_mode))
      RaiseFor(ErrorKind::kArgument, op, r.table, "", r.path + ": no table");
    bool changed = false;
    Layout first = ReadLayout(os_, raw, st, op, r.table, r.path);
    Plan(first, def, &changed);
    if (!changed) return true;
    RefuseWithForeignIndex(r.path, (uint8_t(first.header[kIndexFlagAt]) & 0x01) != 0, r.table);

    auto refuse = [&] {
      RaiseFor(ErrorKind::kLocked, op, r.table, "",
               "table " + r.table +
                   " is open in another work area or by another user; its "
                   "structure is not updated");
    };
    if (!TryLock(os_, raw, kOpenLockByte, 1, LockMode::kExclusive, r.table, r.path)) refuse();
    if (!TryLock(os_, raw, kLockBase, kRecordRegionLength, LockMode::kExclusive, r.table, r.path)) {
      refuse();
    }
    struct stat now {};
    if (os_.lstat(r.path.c_str(), &now) != 0 || !SameFile(now, st)) return false;
    // Read again under the locks: someone may have appended before we got them.
    if (os_.fstat(raw, &st) != 0) Raise(PosixError(op, r.table, r.path, "cannot examine", errno));
    Layout old = ReadLayout(os_, raw, st, op, r.table, r.path);
    std::vector<Target> plan = Plan(old, def, &changed);
    if (!changed) return true;
    // No update of this table runs anywhere now: what updates that were killed left is stale.
    RemoveStaleTemps(r.path, r.table);

    std::vector<ColumnDef> columns;
    uint64_t record_length = 1;
    for (const Target& t : plan) {
      columns.push_back(t.def);
      record_length += uint64_t(t.def.width);
    }
    size_t tail = old.header.size() - old.terminator_at - 1;
    if (record_length > 0xFFFF ||
        kHeaderSize + columns.size() * kDescriptorSize + 1 + tail > 0xFFFF) {
      RaiseFor(ErrorKind::kRuntime, op, r.table, "", "the updated table would exceed DBF limits");
    }
    Layout fresh = Relayout(old, columns, old.record_count, os_.time(nullptr));

    TempFile temp(os_, TempName(r.path));
    WriteTemp(
        temp, Ownership{st.st_uid, st.st_gid, mode_t(st.st_mode & 07777)}, r.table, [&](int out) {
          WriteAt(os_, out, fresh.header.data(), fresh.header.size(), 0, op, r.table, temp.path());
          size_t per_chunk = std::max<size_t>(1, kCopyBytes / old.record_length);
          std::vector<char> in(per_chunk * old.record_length);
          std::vector<char> converted(per_chunk * fresh.record_length);
          for (int64_t first = 1; first <= int64_t(old.record_count); first += int64_t(per_chunk)) {
            size_t n = size_t(std::min<int64_t>(int64_t(per_chunk), old.record_count - first + 1));
            size_t want = n * old.record_length;
            if (ReadAt(os_, raw, in.data(), want, old.RecordOffset(first), op, r.table, r.path) !=
                want) {
              RaiseFor(ErrorKind::kCorrupt, op, r.table, "",
                       r.path + ": the file ends before its records");
            }
            for (size_t k = 0; k < n; ++k) {
              const char* src = in.data() + k * old.record_length;
              char* dst = converted.data() + k * fresh.record_length;
              dst[0] = src[0];  // the deletion flag travels with the record
              for (size_t j = 0; j < plan.size(); ++j) {
                const Field& to = fresh.fields[j];
                char* field = dst + to.offset;
                size_t width = size_t(to.def.width);
                if (plan[j].source < 0) {
                  std::memset(field, ' ', width);
                  continue;
                }
                const Field& from = old.fields[size_t(plan[j].source)];
                size_t have = size_t(from.def.width);
                // Numbers stay right-aligned, text left-aligned.
                bool numeric = from.def.kind == 'N' || from.def.kind == 'F';
                size_t pad = width - have;
                std::memset(numeric ? field : field + have, ' ', pad);
                std::memcpy(numeric ? field + pad : field, src + from.offset, have);
              }
            }
            WriteAt(os_, out, converted.data(), n * fresh.record_length, fresh.RecordOffset(first),
                    op, r.table, temp.path());
          }
          char eof = kEndOfFile;
          WriteAt(os_, out, &eof, 1, fresh.RecordOffset(int64_t(old.record_count) + 1), op, r.table,
                  temp.path());
        });
    if (os_.rename(temp.path().c_str(), r.path.c_str()) != 0) {
      Raise(PosixError(op, r.table, r.path, "cannot put the updated table in place", errno));
    }
    temp.Placed();
    SyncDirectory(r.path, r.table);
    for (const Target& t : plan) {
      if (t.source < 0) {
        change->added.push_back(t.def.name);
      } else if (t.def.width > old.fields[size_t(t.source)].def.width) {
        change->widened.push_back(t.def.name);
      }
    }
    return true;
  }

  const OsCalls& os_;
  DataSet data_;
  int64_t wait_ms_;
  bool create_company_table_;
  SharedFiles shared_files_;
};

}  // namespace

std::unique_ptr<Backend> NewDbfBackend(const DbfOptions& options) {
  return std::make_unique<DbfBackend>(options);
}

}  // namespace fl::host::dbf
