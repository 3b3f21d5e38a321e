// The DBF cursor.
//
//   DbfCursor            one open table file: position, record lock, held record, block
//     navigation         Start, Skip, Advance, Eof, RecordNumber
//     filters            PrepareFilter, Matches (text columns compared as bytes)
//     reading            Get (numbers of the record in hand read at once), ReadCurrent
//     writing            Put, Hold, StoreChanges, Append, StoreAppended, WithdrawAppend
//     locks              Lock, LockWait, Unlock, SerializeAppends, the append lock,
//                        ReleaseAppendAndRecord, ReleaseRecord
//     blocks             InBlock, Load, Reread, RefreshCount, Wrote
//   NewCursor            the cursor over an opened file, with its filter resolved
#include "firma/host/dbf/dbf_cursor.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
#include <optional>

#include "firma/common/names.h"
#include "firma/common/scope_exit.h"
#include "firma/host/dbf/dbf_format.h"
#include "firma/host/query.h"
#include "firma/host/store_errors.h"

namespace fl::host::dbf {

namespace {

// Records are read in blocks of about this size: a scan costs one read per block and the
// memory of a cursor does not grow with its table.
constexpr size_t kBlockBytes = 64 * 1024;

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
    if (filter_) PrepareFilter();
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
    // Scans mostly read texts and numbers of the record in hand, read here at once; whatever
    // else the bytes hold takes the full decode, which reads these the same way.
    const char kind = field.def.kind;
    if (!eof_ && pos_ != held_ && (kind == 'C' || kind == 'N' || kind == 'F') && InBlock(pos_)) {
      const char* bytes = RecordInBlock(pos_) + field.offset;
      const int width = field.def.width;
      // A text is its bytes as stored, built straight into the value.
      if (kind == 'C') return Value::String(std::string(bytes, size_t(width)));
      if (kind == 'N' && field.def.decimals == 0) {
        if (width <= 18) {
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
      } else {
        double d = 0;
        if (ParseDigits(bytes, width, &d)) return Dec(d);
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

  void CheckFits(int column, const Value& value, int64_t record) override {
    const Field& field = layout_.fields[size_t(column)];
    std::string bytes(size_t(field.def.width), ' ');
    Encode(field, value, bytes.data(), Place{"REPLACE", table_, path_, record});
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

  bool HeldByOther() override {
    if (eof_ || locked_ == pos_ || held_ == pos_) return false;
    return HeldElsewhere(os_, fd_.get(), RecordLockByte(pos_), 1, table_, path_);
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
      if (!serialising_) ReleaseAppendAndRecord();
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
    // The count we know was checked against the file's size (at open, or when it moved) or
    // written by us after our record; only a count that moved meanwhile is checked again.
    if (count != count_) CheckCount(count, "RECAPPEND");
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

  // The header's date once, then the columns written under the lock, in one write. The
  // record's write is the last: when it succeeds the changes are stored, and when anything
  // before it fails none of them is.
  void StoreChanges() {
    if (dirty_from_ >= dirty_to_) return;
    if (!dated_) {
      std::string date = DateBytes(os_.time(nullptr));
      WriteAt(os_, fd_.get(), date.data(), date.size(), kDateAt, "REPLACE", table_, path_);
      dated_ = true;
    }
    WriteAt(os_, fd_.get(), image_.data() + dirty_from_, dirty_to_ - dirty_from_,
            layout_.RecordOffset(held_) + dirty_from_, "REPLACE", table_, path_);
    if (InBlock(held_)) {
      std::memcpy(block_.data() + size_t(held_ - block_first_) * layout_.record_length,
                  image_.data(), image_.size());
    }
    Wrote();
    dirty_from_ = layout_.record_length;
    dirty_to_ = 0;
  }

  // The record first, then the count: a crash in between leaves bytes past the counted
  // records, which readers ignore and the next append overwrites. The record stays locked
  // and current, and the append lock held: Unlock releases both, SerializeAppends the
  // append lock when its body ends.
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
  }

  // After an append stored outside SerializeAppends: the append lock and the new record's
  // lock go in one call. Nothing else of ours lies between the two bytes, as a cursor holds
  // one record lock at most, and this one is the appended record's.
  void ReleaseAppendAndRecord() noexcept {
    assert(append_locked_ && locked_ == count_);
    dbf::Unlock(os_, fd_.get(), kAppendLockByte, RecordLockByte(locked_) - kAppendLockByte + 1);
    append_locked_ = false;
    locked_ = 0;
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

  // A text column is read as its raw bytes, and a text matches when it equals the wanted one
  // but for trailing blanks: the stored bytes are then the wanted text padded with blanks to
  // the width. So the bytes are compared, and no record is decoded. A value of another kind
  // matches no text; other columns are decoded.
  void PrepareFilter() {
    const Field& field = layout_.fields[size_t(filter_->column)];
    const char kind = field.def.kind;
    if (kind == 'N' || kind == 'F' || kind == 'L' || kind == 'D') {
      match_ = Match::kDecoded;
      return;
    }
    const size_t width = size_t(field.def.width);
    std::string_view wanted =
        filter_->wanted.IsString() ? TrimTrailingBlanks(filter_->wanted.AsString()) : "";
    if (!filter_->wanted.IsString() || wanted.size() > width) {
      match_ = Match::kNone;
      return;
    }
    key_.assign(wanted);
    key_.resize(width, ' ');
    match_ = Match::kBytes;
  }

  bool Matches(const char* record, int64_t number) {
    const Field& field = layout_.fields[size_t(filter_->column)];
    switch (match_) {
      case Match::kBytes:
        return (key_.empty() || record[field.offset] == key_[0]) &&
               std::memcmp(record + field.offset, key_.data(), key_.size()) == 0;
      case Match::kNone:
        return false;
      case Match::kDecoded:
        break;
    }
    Value stored = dbf::Decode(field, record + field.offset, Place{"XQL", table_, path_, number});
    return QueryValueMatches(stored, filter_->wanted);
  }

  [[gnu::noinline]] void Advance(int64_t from) {
    for (int64_t r = from;;) {
      if (r > count_) {
        RefreshCount();
        if (r > count_) {
          eof_ = true;
          pos_ = count_ + 1;
          return;
        }
      }
      // The rest of the block in hand, record by record: a filter scan looks at each one.
      const char* record = Record(r);
      const int64_t last = std::min(block_first_ + block_records_ - 1, count_);
      for (; r <= last; ++r, record += layout_.record_length) {
        if (record[0] != kDeletedFlag && (!filter_ || Matches(record, r))) {
          pos_ = r;
          eof_ = false;
          return;
        }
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
  enum class Match { kDecoded, kBytes, kNone };
  Match match_ = Match::kDecoded;
  std::string key_;  // the wanted text padded to the column's width, for Match::kBytes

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

}  // namespace

std::unique_ptr<Cursor> NewCursor(const OsCalls& os, OpenedFile file, Resolved where,
                                  std::shared_ptr<SharedFile> shared, int64_t wait_ms,
                                  std::string_view operation, std::string_view filter_column,
                                  const Value& wanted) {
  auto cursor = std::make_unique<DbfCursor>(os, std::move(file), std::move(where),
                                            std::move(shared), wait_ms);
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

}  // namespace fl::host::dbf
