// The DBF cursor.
//
//   DbfCursor            one open table file: position, record lock, held record, block
//     navigation         Start, Skip, Advance, Eof, RecordNumber
//     filters            PrepareFilter, Matches (text columns compared as bytes)
//     reading            Get (numbers of the record in hand read at once), ReadCurrent
//     texts              Texts, ReadText, StoreText: the table's code page at the edge;
//                        StoredText, TextCodePage for the table interface (firma/dbf/table.h)
//     writing            Put, Hold, StoreChanges, Append, StoreAppended, Listed (the key
//                        already listed), WithdrawAppend
//     memo columns       ReadMemo, PutMemo, StoreMemos, MemoText, MemoBytes (dbf_memo.h)
//     locks              Lock, LockWait, Unlock, SerializeAppends, EndSerialise,
//                        TakeAppendLock, ReleaseRecord; the state in lock_ (dbf_lock_state.h)
//     blocks             InBlock, Load, Reread, RefreshCount, Wrote
//   NewCursor            the cursor over an opened file, with its filter resolved
#include "firma/host/dbf/dbf_cursor.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include "firma/common/names.h"
#include "firma/common/scope_exit.h"
#include "firma/host/dbf/dbf_code_page.h"
#include "firma/host/dbf/dbf_format.h"
#include "firma/host/dbf/dbf_lock_state.h"
#include "firma/host/dbf/dbf_memo.h"
#include "firma/host/definitions.h"
#include "firma/host/query.h"
#include "firma/host/store_errors.h"

namespace fl::host::dbf {

namespace {

// Records are read in blocks of about this size: a scan costs one read per block and the
// memory of a cursor does not grow with its table.
constexpr size_t kBlockBytes = 64 * 1024;

class DbfCursor final : public TableCursor {
 public:
  struct Filter {
    int column;
    Value wanted;
  };

  DbfCursor(Env& os, OpenedFile file, Resolved where, const DataSet& data,
            std::shared_ptr<SharedFile> shared, std::chrono::milliseconds lock_wait)
      : os_(os),
        fd_(std::move(file.fd)),
        writable_(file.writable),
        data_(data),
        path_(where.path),
        table_(where.table),
        where_(std::move(where)),
        layout_(std::move(file.layout)),
        code_page_(std::move(file.code_page)),
        shared_(std::move(shared)),
        lock_wait_(lock_wait),
        count_(layout_.record_count) {
    production_index_ =
        layout_.header.size() > kIndexFlagAt && (uint8_t(layout_.header[kIndexFlagAt]) & 0x01) != 0;
    memo_ = MemoFileFor(os_, data, path_, layout_, writable_);
    layout_.header.clear();
    layout_.header.shrink_to_fit();
    // The table's own fields (_NullFlags) are no columns; their bytes travel with each record.
    for (size_t i = 0; i < layout_.fields.size(); ++i) {
      const Field& f = layout_.fields[i];
      if (f.system) continue;
      // Two columns of one name are told apart by position only.
      auto [it, added] = index_.emplace(f.def.name, int(columns_.size()));
      if (!added) it->second = kAmbiguousColumn;
      if (f.numbered && numbered_.empty()) numbered_ = f.def.name;
      fields_.push_back(f);
      field_index_.push_back(int(i));
      columns_.push_back(f.def);
    }
    blank_ = BlankRecord(layout_);
    block_capacity_ = std::max<size_t>(1, kBlockBytes / layout_.record_length);
    key_column_ = KeyColumn(table_, columns_);
  }
  // A destructor cannot raise: the work areas unlock first, so that a failure to store is
  // reported; here it is only dropped. Closing the file then releases any lock left.
  ~DbfCursor() override {
    if (lock_.record() != 0) (void)RunSilently([&] { Unlock(); });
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
    const Field& field = fields_[size_t(column)];
    // Scans mostly read texts and numbers of the record in hand, read here at once; whatever
    // else the bytes hold takes the full decode, which reads these the same way.
    const char kind = field.plain;
    if (!eof_ && !lock_.Holds(pos_) && (kind == 'C' || kind == 'N' || kind == 'F') &&
        InBlock(pos_)) {
      const char* bytes = RecordInBlock(pos_) + field.offset;
      const int width = field.def.width;
      // A text of a code page 852 table is its bytes as stored, built straight into the
      // value; other tables' texts are converted.
      if (kind == 'C') {
        if (as_stored_) return Value::String(std::string(bytes, size_t(width)));
        return ReadText(field, bytes, pos_);
      }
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
    if (int memo_field = MemoField(column); memo_field >= 0) return ReadMemo(memo_field);
    return ReadCurrent(field);
  }

  void Put(int column, const Value& value) override {
    const Field& field = fields_[size_t(column)];
    Place where{"REPLACE", table_, path_, pos_};
    if (eof_) RaiseFor(ErrorKind::kRuntime, "REPLACE", table_, field.def.name, "no current record");
    if (lock_.record() != pos_) {
      RaiseFor(ErrorKind::kRuntime, "REPLACE", table_, field.def.name,
               "record " + std::to_string(pos_) + " is not locked");
    }
    RefuseWithForeignIndex("REPLACE", field.def.name);
    if (int memo_field = MemoField(column); memo_field >= 0) {
      PutMemo(memo_field, value, where);
      return;
    }
    std::string bytes(size_t(field.def.width), ' ');
    auto encode = [&] {
      Encode(field, value, bytes.data(), where);
      if (field.def.kind == 'C') StoreText(field, bytes, where);
    };
    if (lock_.appending()) {
      // A value the new record refuses withdraws it: no blank record is left behind.
      std::optional<Error> refused = RunSilently(encode);
      if (refused) {
        WithdrawAppend();
        Raise(std::move(*refused));
      }
    } else {
      encode();
    }
    Hold();
    std::memcpy(image_.data() + field.offset, bytes.data(), bytes.size());
    dirty_from_ = std::min(dirty_from_, field.offset);
    dirty_to_ = std::max(dirty_to_, field.offset + bytes.size());
    // A value written is no null any more.
    if (field.null_mask != 0) {
      ClearNull(field, image_.data());
      dirty_from_ = std::min(dirty_from_, field.null_at);
      dirty_to_ = std::max(dirty_to_, field.null_at + 1);
    }
  }

  // What Put would refuse, refused alike; nothing is held or written.
  void CheckFits(int column, const Value& value, int64_t record) override {
    const Field& field = fields_[size_t(column)];
    const Place where{"REPLACE", table_, path_, record};
    if (int at = MemoField(column); at >= 0) {
      (void)MemoStored(at, value, where);
      return;
    }
    std::string bytes(size_t(field.def.width), ' ');
    Encode(field, value, bytes.data(), where);
    if (field.def.kind == 'C') StoreText(field, bytes, where);
  }

  bool Lock() override {
    if (eof_) RaiseFor(ErrorKind::kRuntime, "RECLOCK", table_, "", "no current record to lock");
    Writable("RECLOCK");
    // The record held is ours, as it is in memory.
    if (lock_.Holds(pos_)) return true;
    if (lock_.record() != pos_) {
      if (!TryLock(os_, fd_.get(), RecordLockByte(pos_), 1, LockMode::kExclusive, table_, path_)) {
        return false;
      }
      // Storing what the first lock held may fail; the new lock is not kept then.
      ScopeExit drop([&] { dbf::Unlock(os_, fd_.get(), RecordLockByte(pos_), 1); });
      Unlock();
      drop.Dismiss();
      lock_.Change(LockEvent::kLock, pos_);
    }
    // Another user may have changed the record since we read it.
    Reread(pos_);
    return true;
  }

  bool HeldByOther() override {
    if (eof_ || lock_.record() == pos_) return false;
    return HeldElsewhere(os_, fd_.get(), RecordLockByte(pos_), 1, table_, path_);
  }

  void LockWait(std::chrono::milliseconds bound) override {
    if (eof_) {
      RaiseFor(ErrorKind::kRuntime, "FORCERECLOCK", table_, "", "no current record to lock");
    }
    Writable("FORCERECLOCK");
    if (!PollWithin(os_, bound, [&] { return Lock(); })) {
      RaiseRecordLocked("FORCERECLOCK", table_, pos_);
    }
  }

  void Unlock() override {
    if (lock_.record() == 0) return;
    // The locks go however the store ends; a record not stored is then withdrawn.
    ScopeExit release([&] { ReleaseRecord(); });
    if (lock_.appending()) {
      StoreAppended();
    } else if (lock_.changed()) {
      StoreChanges();
    }
  }

  void SerializeAppends(std::chrono::milliseconds bound,
                        const std::function<void()>& body) override {
    if (lock_.serialised()) {
      body();  // already serialised by an outer call
      return;
    }
    Unlock();
    TakeAppendLock(bound, "RECAPPEND");
    lock_.Change(LockEvent::kSerialise);
    ScopeExit end([&] { EndSerialise(); });
    // Another user may have appended before we got the lock.
    block_records_ = 0;
    RefreshCount("RECAPPEND");
    Advance(1);
    body();
    // What body appended is stored before another user may append; it stays current and
    // locked.
    if (lock_.appending()) {
      ScopeExit withdraw([&] {
        if (lock_.appending()) ReleaseRecord();
      });
      StoreAppended();
    }
  }

  void Append() override {
    lock_.Change(LockEvent::kStartAppend);
    Writable("RECAPPEND");
    RefuseWithForeignIndex("RECAPPEND", "");
    // A record appended here would not get the next number.
    if (!numbered_.empty()) {
      RaiseFor(ErrorKind::kRuntime, "RECAPPEND", table_, numbered_,
               path_ + ": the table numbers its records in column " + numbered_ +
                   " (autoincrement), which this program does not do; nothing was appended");
    }
    Unlock();
    // The append lock is the serialisation's, or kept here until the new record's lock is
    // had too.
    const bool serialised = lock_.serialised();
    if (!serialised) TakeAppendLock(lock_wait_, "RECAPPEND");
    ScopeExit release_append([&] {
      if (!serialised) dbf::Unlock(os_, fd_.get(), kAppendLockByte, 1);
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
    image_ = blank_;
    if (memo_) memo_->Blank(image_.data());
    memo_texts_.clear();
    lock_.Change(LockEvent::kAppend, record);
    release_append.Dismiss();
    count_ = count;
    pos_ = record;
    eof_ = false;
  }

  int64_t RecordNumber() override { return eof_ ? 0 : pos_; }

  std::optional<std::string_view> StoredText(int column) override {
    const Field& field = fields_[size_t(column)];
    if (!as_stored_ || eof_ || lock_.Holds(pos_) || field.plain != 'C' || !InBlock(pos_)) {
      return std::nullopt;
    }
    return std::string_view(RecordInBlock(pos_) + field.offset, size_t(field.def.width));
  }

  CodePage TextCodePage() override {
    const TableText& text = Texts("CODEPAGE");
    if (text.refused()) text.RaiseRefused(Place{"CODEPAGE", table_, path_, pos_}, "");
    return text.page();
  }

  bool writable() const override { return writable_; }

  void WithdrawAppended() noexcept override {
    if (lock_.appending()) WithdrawAppend();
  }

  bool ListedAlready() override { return lock_.listed(); }

  // Opening read the header and matched the file's size to its count; the memo file is
  // opened only by the first memo read, so it is looked at here.
  void CheckStorage() override {
    if (memo_) memo_->Check(Place{"check", table_, path_, 0});
  }

 private:
  void Writable(std::string_view operation) {
    if (!writable_) {
      RaiseFor(ErrorKind::kIo, operation, table_, "",
               path_ + ": the table could be opened for reading only");
    }
  }

  void RefuseWithForeignIndex(std::string_view operation, std::string_view column) {
    if (!index_checked_) {
      foreign_index_ = ForeignIndex(data_.ParentOf(where_, operation), BaseName(where_.relative),
                                    production_index_, operation, table_);
      index_checked_ = true;
    }
    if (!foreign_index_.empty()) {
      RaiseFor(ErrorKind::kRuntime, operation, table_, column, foreign_index_);
    }
  }

  // Waits up to `wait` for the append lock, which the caller records in lock_ (or keeps in a
  // guard). Raises an error of kind locked when another user keeps it. A table opened for
  // reading only is held against appenders with a shared lock: a serialised body that only
  // looks sees the table as it is, and one that appends is refused there.
  void TakeAppendLock(std::chrono::milliseconds wait, std::string_view operation) {
    LockMode mode = writable_ ? LockMode::kExclusive : LockMode::kShared;
    if (!LockWithin(os_, fd_.get(), kAppendLockByte, 1, mode, wait, table_, path_)) {
      RaiseFor(ErrorKind::kLocked, operation, table_, "",
               "table " + table_ + " is being appended to by another user");
    }
  }

  // A record appended and not yet stored keeps the append lock until Unlock stores it.
  void EndSerialise() noexcept {
    if (!lock_.appending()) dbf::Unlock(os_, fd_.get(), kAppendLockByte, 1);
    lock_.Change(LockEvent::kEndSerialise);
  }

  // The record to write into, held in memory until Unlock: a copy of the locked record.
  void Hold() {
    if (lock_.Holds(pos_)) return;
    const char* record = Record(pos_);
    image_.assign(record, layout_.record_length);
    memo_texts_.clear();
    dirty_from_ = layout_.record_length;
    dirty_to_ = 0;
    lock_.Change(LockEvent::kHold);
  }

  // The memo texts, the header's date once, then the columns written under the lock in one
  // write, and one sync for all of it. The record's write is the last: when it succeeds the
  // changes are stored, and when anything before it fails none of them is. They are on the
  // disk when Unlock returns, which is when the work areas report them stored.
  void StoreChanges() {
    if (dirty_from_ >= dirty_to_) return;
    StoreMemos("REPLACE");
    if (!lock_.dated()) {
      std::string date = DateBytes(WallTime(os_));
      WriteAt(os_, fd_.get(), date.data(), date.size(), kDateAt, "REPLACE", table_, path_);
      lock_.Change(LockEvent::kDate);
    }
    const int64_t held = lock_.record();
    WriteAt(os_, fd_.get(), image_.data() + dirty_from_, dirty_to_ - dirty_from_,
            layout_.RecordOffset(held) + dirty_from_, "REPLACE", table_, path_);
    if (InBlock(held)) {
      std::memcpy(block_.data() + size_t(held - block_first_) * layout_.record_length,
                  image_.data(), image_.size());
    }
    Wrote();
    dirty_from_ = layout_.record_length;
    dirty_to_ = 0;
    SyncData(os_, fd_.get(), "REPLACE", table_, path_);
  }

  // The record first, then the count, with a sync between: the disk may keep writes in any
  // order, and a count kept without its record would make the table end inside a record. A
  // crash before the count leaves bytes past the counted records, which readers ignore and
  // the next append overwrites. The count is synced too, before the append is reported
  // stored. The record stays locked and current, and the append lock held: Unlock releases
  // both, SerializeAppends the append lock when its body ends. A record whose key is listed
  // already is withdrawn instead, with its lock.
  void StoreAppended() {
    if (Listed()) {
      ReleaseRecord(LockEvent::kWithdrawListed);
      return;
    }
    StoreMemos("RECAPPEND");
    const int64_t record = lock_.record();
    std::string bytes = image_;
    bytes += kEndOfFile;
    WriteAt(os_, fd_.get(), bytes.data(), bytes.size(), layout_.RecordOffset(record), "RECAPPEND",
            table_, path_);
    SyncData(os_, fd_.get(), "RECAPPEND", table_, path_);
    std::string header = DateBytes(WallTime(os_)) + CountBytes(uint32_t(record));
    WriteAt(os_, fd_.get(), header.data(), header.size(), kDateAt, "RECAPPEND", table_, path_);
    SyncData(os_, fd_.get(), "RECAPPEND", table_, path_);
    lock_.Change(LockEvent::kStoreAppended);
    count_ = record;
    Wrote();
    block_records_ = 0;
  }

  // Whether a live record lists the key of the record being appended. Asked under the append
  // lock, which every appender holds from its append to its store: no record can be appended
  // meanwhile, and the records are read again, as another user may have changed them.
  bool Listed() {
    // A key kept in a memo is no key to compare (the library keys no memo column).
    if (key_column_ < 0 || MemoField(key_column_) >= 0) return false;
    const Field& field = fields_[size_t(key_column_)];
    const Value key = dbf::Decode(field, image_.data() + field.offset,
                                  Place{"RECAPPEND", table_, path_, lock_.record()});
    if (!IsKey(key)) return false;
    block_records_ = 0;
    for (int64_t r = 1; r <= count_; ++r) {
      const char* record = Record(r);
      if (record[0] == kDeletedFlag) continue;
      if (ListsKey(dbf::Decode(field, record + field.offset, Place{"RECAPPEND", table_, path_, r}),
                   key)) {
        return true;
      }
    }
    return false;
  }

  // The append is given up: nothing of it reached the file; the cursor is at end of file.
  void WithdrawAppend() noexcept { ReleaseRecord(); }

  // Releases the record lock, with the append lock unless the appends are serialised, and
  // forgets what was held; an append not stored is withdrawn. `event` is kRelease, or
  // kWithdrawListed for an appended record whose key a live record lists.
  void ReleaseRecord(LockEvent event = LockEvent::kRelease) noexcept {
    const int64_t record = lock_.record();
    if (record == 0) return;
    if (lock_.state() == LockState::kAppended) {
      // After an append stored outside SerializeAppends: the append lock and the new record's
      // lock, each released as it was taken (a system may refuse to release two locks in one
      // call, and keep both).
      dbf::Unlock(os_, fd_.get(), kAppendLockByte, 1);
      dbf::Unlock(os_, fd_.get(), RecordLockByte(record), 1);
    } else {
      dbf::Unlock(os_, fd_.get(), RecordLockByte(record), 1);
      if (lock_.append_locked() && !lock_.serialised()) {
        dbf::Unlock(os_, fd_.get(), kAppendLockByte, 1);
      }
    }
    const bool withdrawn = lock_.appending();
    lock_.Change(event);
    memo_texts_.clear();
    if (withdrawn) {
      eof_ = true;
      pos_ = count_ + 1;
    }
  }

  void CheckCount(int64_t count, std::string_view operation) {
    FileInfo st;
    if (int err = os_.Stat(fd_.get(), &st); err != 0) {
      Raise(PosixError(operation, table_, path_, "cannot examine the file", err));
    }
    uint64_t needed = layout_.RecordOffset(count + 1);
    if (needed > st.size) {
      RaiseFor(ErrorKind::kCorrupt, operation, table_, "",
               path_ + ": the header counts " + std::to_string(count) +
                   " records, but the file has only " + std::to_string(st.size) + " bytes");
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
    const char* record = lock_.Holds(pos_) ? image_.data() : Record(pos_);
    if (field.plain == 'C') return ReadText(field, record + field.offset, pos_);
    return TextOfStored(field, dbf::Read(field, record, Place{"FIELD", table_, path_, pos_}), pos_);
  }

  // The table's texts, decided at the first text read or written (so a table read only for
  // its numbers never looks for a .cpg file).
  const TableText& Texts(std::string_view operation) {
    if (text_ == nullptr) {
      text_ = &code_page_.For(layout_.language_driver, Place{operation, table_, path_, pos_});
      as_stored_ = text_->as_stored();
    }
    return *text_;
  }

  // The library's text of a text field's stored bytes, padded to the column's width: a
  // UTF-8 text has fewer characters than bytes.
  [[gnu::noinline]] Value ReadText(const Field& field, const char* bytes, int64_t record) {
    return TextOfStored(field, Value::String(std::string(bytes, size_t(field.def.width))), record);
  }

  // A value read from a text field (C, V) in the library's code page; any other value, nil
  // included, as it is. A C text is padded to the column's width.
  Value TextOfStored(const Field& field, Value read, int64_t record) {
    const char kind = field.def.kind;
    if ((kind != 'C' && kind != 'V') || !read.IsString()) return read;
    const TableText& text = Texts("FIELD");
    if (as_stored_) return read;
    std::string s =
        text.Read(read.AsString(), Place{"FIELD", table_, path_, record}, field.def.name);
    if (kind == 'C' && s.size() < size_t(field.def.width)) s.resize(size_t(field.def.width), ' ');
    return Value::String(std::move(s));
  }

  // The column's index among the memo file's fields when a memo backs it; -1 otherwise.
  int MemoField(int column) const {
    if (!memo_) return -1;
    const int field = field_index_[size_t(column)];
    return memo_->Backs(field) ? field : -1;
  }

  // Turns the encoded field `bytes` (the library's text padded with blanks) into the table's
  // code page. Raises an error of kind argument naming the column when the code page lacks a
  // character or, in UTF-8, when the text takes more bytes than the column holds.
  void StoreText(const Field& field, std::string& bytes, const Place& where) {
    const TableText& text = Texts(where.operation);
    if (as_stored_) return;
    const std::string_view value = TrimTrailingBlanks(bytes);
    std::string stored = text.Write(value, where, field.def.name);
    if (stored.size() > bytes.size()) {
      RaiseFor(ErrorKind::kArgument, where.operation, where.table, field.def.name,
               "record " + std::to_string(where.record) + ": a text of " +
                   std::to_string(stored.size()) + " bytes in UTF-8 does not fit " +
                   KindText(field.def));
    }
    stored.resize(bytes.size(), ' ');
    bytes = std::move(stored);
  }

  // The memo's text, or the text a write of this record holds for it until Unlock; `at` is
  // the memo field's index in the layout (MemoField), as in PutMemo and MemoText.
  [[gnu::noinline]] Value ReadMemo(int at) {
    if (eof_) return BlankValue(layout_.fields[size_t(at)].def);
    const bool held = lock_.Holds(pos_);
    if (held) {
      auto it = memo_texts_.find(at);
      if (it != memo_texts_.end()) return MemoText(at, it->second, pos_);
    }
    const char* record = held ? image_.data() : Record(pos_);
    return MemoText(at, memo_->Read(at, record, Place{"FIELD", table_, path_, pos_}), pos_);
  }

  // A memo text is held with the record and written at Unlock, before the record that will
  // point to it (dbf_memo.h). Whatever would refuse the write is checked here, so that a
  // refused one writes nothing.
  void PutMemo(int at, const Value& value, const Place& where) {
    const Field& field = layout_.fields[size_t(at)];
    std::optional<Error> refused = RunSilently([&] {
      std::string stored = MemoStored(at, value, where);
      memo_->CheckWrite(at, stored, where);
      Hold();
      memo_texts_[at] = std::move(stored);
    });
    if (refused) {
      // As for any other column: a value the new record refuses withdraws it.
      if (lock_.appending()) WithdrawAppend();
      Raise(std::move(*refused));
    }
    dirty_from_ = std::min(dirty_from_, field.offset);
    dirty_to_ = std::max(dirty_to_, field.offset + size_t(field.def.width));
  }

  // The bytes a memo write of `value` stores, in the table's code page; raises as the write
  // would for a binary memo, a value of another kind, or a character the code page lacks.
  std::string MemoStored(int at, const Value& value, const Place& where) {
    const Field& field = layout_.fields[size_t(at)];
    // A binary memo is refused whatever the value: its kind letter may name a number
    // elsewhere (a Visual FoxPro B).
    memo_->CheckWrite(at, std::string_view(), where);
    ColumnFit fit = FitToColumn(field.def, value);
    if (!fit.misfit.empty()) {
      RaiseFor(ErrorKind::kArgument, where.operation, table_, field.def.name,
               "record " + std::to_string(where.record) + ": " + fit.misfit);
    }
    return value.IsNil() ? std::string() : MemoBytes(field, fit.value.AsString(), where);
  }

  // The texts held go into the memo file under the append lock, which every writer of the
  // table's memos takes (an appender, or a serialised cursor, holds it already); the record
  // is stored after them, once they are on the disk. Unlock or the end of SerializeAppends
  // releases the lock.
  void StoreMemos(std::string_view operation) {
    if (memo_texts_.empty()) return;
    if (!lock_.append_locked()) {
      TakeAppendLock(lock_wait_, operation);
      lock_.Change(LockEvent::kLockMemos);
    }
    memo_->Write(memo_texts_, image_.data(), Place{operation, table_, path_, lock_.record()});
    memo_texts_.clear();
  }

  // The library's text from a memo's stored bytes, and the bytes to store for a text: memo
  // texts are in the table's code page, as its fields are.
  Value MemoText(int at, std::string stored, int64_t record) {
    const TableText& text = Texts("FIELD");
    if (as_stored_) return Str(std::move(stored));
    return Str(text.Read(stored, Place{"FIELD", table_, path_, record},
                         layout_.fields[size_t(at)].def.name));
  }
  std::string MemoBytes(const Field& field, const std::string& value, const Place& where) {
    const TableText& text = Texts(where.operation);
    if (as_stored_) return value;
    return text.Write(value, where, field.def.name);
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

  // A text matches when it equals the wanted one but for trailing blanks: the stored bytes
  // are then the wanted text in the table's code page, padded with blanks to the width. So
  // the bytes are compared, and no record is decoded (the conversion is one-to-one on the
  // characters both code pages hold). A value of another kind matches no text; other columns
  // are decoded.
  void PrepareFilter() {
    const Field& field = fields_[size_t(filter_->column)];
    if (field.plain != 'C') {
      match_ = Match::kDecoded;
      return;
    }
    const size_t width = size_t(field.def.width);
    std::string_view wanted =
        filter_->wanted.IsString() ? TrimTrailingBlanks(filter_->wanted.AsString()) : "";
    // The wanted text is compared in the table's code page; one the code page cannot hold
    // equals no stored text.
    std::optional<std::string> stored;
    if (filter_->wanted.IsString()) {
      stored = Texts("XQL").StoredForm(wanted, Place{"XQL", table_, path_, 0}, field.def.name);
    }
    if (!stored || stored->size() > width) {
      match_ = Match::kNone;
      return;
    }
    key_ = std::move(*stored);
    key_.resize(width, ' ');
    match_ = Match::kBytes;
  }

  bool Matches(const char* record, int64_t number) {
    const Field& field = fields_[size_t(filter_->column)];
    switch (match_) {
      case Match::kBytes:
        return (key_.empty() || record[field.offset] == key_[0]) &&
               std::memcmp(record + field.offset, key_.data(), key_.size()) == 0;
      case Match::kNone:
        return false;
      case Match::kDecoded:
        break;
    }
    Place where{"XQL", table_, path_, number};
    const int memo_field = MemoField(filter_->column);
    Value stored = memo_field >= 0
                       ? MemoText(memo_field, memo_->Read(memo_field, record, where), number)
                       : TextOfStored(field, dbf::Read(field, record, where), number);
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

  Env& os_;
  Fd fd_;
  bool writable_;
  DataSet data_;
  std::string path_;
  std::string table_;
  Resolved where_;
  Layout layout_;
  TableCodePage code_page_;
  const TableText* text_ = nullptr;  // the table's texts, once decided (in code_page_)
  bool as_stored_ = false;           // the texts are code page 852: read as stored
  std::vector<Field> fields_;        // the columns' fields, by column index
  std::vector<int> field_index_;     // each column's index in layout_.fields
  std::vector<ColumnDef> columns_;
  std::string blank_;     // the bytes of a blank record
  std::string numbered_;  // the first autoincrement column; empty when there is none
  NameIndex index_;
  std::shared_ptr<SharedFile> shared_;
  std::chrono::milliseconds lock_wait_;
  std::optional<Filter> filter_;
  enum class Match { kDecoded, kBytes, kNone };
  Match match_ = Match::kDecoded;
  std::string key_;  // the wanted text padded to the column's width, for Match::kBytes

  int64_t count_;
  int64_t pos_ = 1;
  bool eof_ = true;

  // The locks held and what is held under them (dbf_lock_state.h). The record held until
  // Unlock is in image_: the appended one (not yet in the file's count) or a copy of the
  // locked one with the bytes from dirty_from_ to dirty_to_ changed.
  CursorLock lock_;
  std::string image_;
  size_t dirty_from_ = 0;
  size_t dirty_to_ = 0;
  int key_column_ = -1;  // the column that tells the records apart; -1: none

  // The memo file of a table with memo columns, and the texts written to them under the
  // record lock, by column, until Unlock stores them.
  std::unique_ptr<MemoFile> memo_;
  std::map<int, std::string> memo_texts_;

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

std::unique_ptr<TableCursor> NewCursor(Env& os, OpenedFile file, Resolved where,
                                       const DataSet& data, std::shared_ptr<SharedFile> shared,
                                       std::chrono::milliseconds lock_wait,
                                       std::string_view operation, std::string_view filter_column,
                                       const Value& wanted) {
  auto cursor = std::make_unique<DbfCursor>(os, std::move(file), std::move(where), data,
                                            std::move(shared), lock_wait);
  std::optional<DbfCursor::Filter> filter;
  if (!filter_column.empty()) {
    int column = cursor->ColumnIndex(filter_column);
    if (column == kAmbiguousColumn) {
      RaiseAmbiguousColumn(operation, cursor->table(), filter_column, cursor->columns());
    }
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
