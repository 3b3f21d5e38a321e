// The structure update of DBF tables.
//
//   Plan                 the updated columns and where each one's bytes come from
//   Updater::Create      a new table: written beside its place, renamed in without replacing
//   Updater::Restructure the table rewritten record by record, put in place of the old one
//   WriteTemp            the temporary file, with the owner, group and mode it must keep
//   NewTableOwnership    the group and mode of the tables beside a new one
//   RemoveStaleTemps     what updates that were killed left behind
//   WithMemoFile         the memo file a table's first memo column needs, placed before it
#include "firma/host/dbf/dbf_structure.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "firma/common/names.h"
#include "firma/host/dbf/dbf_file.h"
#include "firma/host/dbf/dbf_format.h"
#include "firma/host/dbf/dbf_memo.h"
#include "firma/host/store_errors.h"

namespace fl::host::dbf {

namespace {

// A structure update copies records in chunks of about this size.
constexpr size_t kCopyBytes = 256 * 1024;

// Who owns a file and its mode; -1 leaves owner or group to the running user.
struct Ownership {
  int64_t owner;
  int64_t group;
  uint32_t mode;
};

// A file created beside its target; removed again unless it was renamed into place.
class TempFile {
 public:
  TempFile(const Dir& dir, std::string name)
      : dir_(dir), name_(std::move(name)), path_(dir.PathOf(name_)) {}
  ~TempFile() {
    if (!name_.empty()) (void)dir_.Unlink(name_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }
  void Placed() { name_.clear(); }

 private:
  const Dir& dir_;
  std::string name_;
  std::string path_;
};

// One column of the updated table and where its bytes come from.
struct Target {
  ColumnDef def;
  int source = -1;  // index of the old column; -1 for a new, blank column
};

// The old columns in their order, each widened where the definition is wider, then the
// columns the definition has and the table lacks. Columns unknown to the definition stay, and
// the table's own fields too.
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
  // The table's own fields at the end (_NullFlags) stay last.
  size_t end = out.size();
  while (end > 0 && old.fields[end - 1].system) --end;
  for (const ColumnDef& want : def.columns) {
    bool present = false;
    for (const Field& f : old.fields) present = present || EqualsIgnoreCase(f.def.name, want.name);
    if (!present) {
      out.insert(out.begin() + std::ptrdiff_t(end++), Target{want, -1});
      *changed = true;
    }
  }
  return out;
}

class Updater {
 public:
  explicit Updater(const DataSet& data) : os_(data.os()), data_(data) {}

  bool Create(const Resolved& r, const TableDef& def, StructureChange* change) {
    constexpr std::string_view op = "XDLSTRUCTUREUPDATE";
    if (r.missing > 2) {
      RaiseFor(ErrorKind::kNotFound, op, r.table, "",
               Directory(Directory(r.path)) + ": the directory does not exist");
    }
    const std::string file = BaseName(r.relative);
    Dir dir = r.missing == 2 ? MakeDirectory(r) : data_.ParentOf(r, op);
    // An index left by another program would not match the new table.
    if (r.missing != 2) RefuseWithForeignIndex(dir, file, false, r.table);
    Layout layout = NewLayout(def.columns, WallTime(os_));
    if (AnyMemo(MemoUses(layout))) {
      WithMemoFile(dir, file, NewTableOwnership(dir, r.table), r.table, &layout);
    }
    std::string bytes = layout.header + kEndOfFile;
    TempFile temp(dir, TempName(file));
    WriteTemp(dir, temp, NewTableOwnership(dir, r.table), r.table, [&](Handle fd) {
      WriteAt(os_, fd, bytes.data(), bytes.size(), 0, op, r.table, temp.path());
    });
    if (int err = dir.Rename(temp.name(), file, false); err != 0) {
      if (err == EEXIST) return false;  // another user created it meanwhile
      Raise(PosixError(op, r.table, r.path, "cannot put the new table in place", err));
    }
    temp.Placed();
    SyncDirectory(dir, r.table);
    RemoveStaleTemps(dir, file, r.table);
    change->created = true;
    return true;
  }

  // Opens the table file in its directory for a structure update (`access`: read only or read
  // and write), and reads its header.
  Fd OpenTableFile(const Dir& dir, const Resolved& r, OpenOptions::Access access,
                   TableCodePage& code_page, FileInfo* st, Layout* layout) {
    constexpr std::string_view op = "XDLSTRUCTUREUPDATE";
    Handle raw = Handle::kNone;
    if (int err =
            dir.Open(BaseName(r.relative), OpenOptions{.access = access, .no_wait = true}, &raw);
        err != 0) {
      if (err == ENXIO) NoTable(r);
      RaiseBeneath(op, r.table, r.path, "cannot open the table", err);
    }
    Fd fd(os_, raw);
    if (int err = os_.Stat(raw, st); err != 0) {
      Raise(PosixError(op, r.table, r.path, "cannot examine", err));
    }
    if (st->type != FileType::kFile) NoTable(r);
    ClearNonBlocking(os_, raw, op, r.table, r.path);
    *layout = ReadLayout(os_, raw, *st, op, r.table, r.path, code_page);
    return fd;
  }

  void PlanOnly(const Resolved& r, const TableDef& def, TableCodePage& code_page,
                StructureChange* change) {
    FileInfo st;
    Layout old;
    Dir dir = data_.ParentOf(r, "XDLSTRUCTUREUPDATE");
    Fd fd = OpenTableFile(dir, r, OpenOptions::Access::kRead, code_page, &st, &old);
    bool changed = false;
    std::vector<Target> plan = Plan(old, def, &changed);
    if (!changed) return;
    RefuseWithForeignIndex(dir, BaseName(r.relative),
                           (uint8_t(old.header[kIndexFlagAt]) & 0x01) != 0, r.table);
    Describe(plan, old, change);
  }

  // The rewrite goes to a file beside the table, flushed, then put in place of it
  // (Env::ReplaceFile): a crash at any moment leaves the old file or the new one whole. It runs
  // only while it holds the open byte and the record region exclusively, so no work area anywhere
  // has the table open. A table already current is not touched at all. Everything happens in the
  // table's directory as first opened, which is checked to hold the file being rewritten.
  bool Restructure(const Resolved& r, const TableDef& def, TableCodePage& code_page,
                   StructureChange* change) {
    constexpr std::string_view op = "XDLSTRUCTUREUPDATE";
    const std::string file = BaseName(r.relative);
    FileInfo st;
    Layout first;
    Dir dir = data_.ParentOf(r, op);
    Fd fd = OpenTableFile(dir, r, OpenOptions::Access::kReadWrite, code_page, &st, &first);
    Handle raw = fd.get();
    bool changed = false;
    Plan(first, def, &changed);
    if (!changed) return true;
    RefuseWithForeignIndex(dir, file, (uint8_t(first.header[kIndexFlagAt]) & 0x01) != 0, r.table);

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
    FileInfo now;
    if (int err = dir.Stat(file, &now); err != 0) {
      // Removed meanwhile: the update starts again. Any other failure is no replacement.
      if (err == ENOENT) return false;
      Raise(PosixError(op, r.table, r.path, "cannot examine", err));
    }
    if (!SameFile(now, st)) return false;
    // Read again under the locks: someone may have appended before we got them.
    if (int err = os_.Stat(raw, &st); err != 0) {
      Raise(PosixError(op, r.table, r.path, "cannot examine", err));
    }
    Layout old = ReadLayout(os_, raw, st, op, r.table, r.path, code_page);
    std::vector<Target> plan = Plan(old, def, &changed);
    if (!changed) return true;
    // No update of this table runs anywhere now: what updates that were killed left is stale.
    RemoveStaleTemps(dir, file, r.table);

    std::vector<ColumnDef> columns;
    uint64_t record_length = 1;
    for (const Target& t : plan) {
      columns.push_back(t.def);
      record_length += uint64_t(t.def.width);
    }
    size_t tail = old.header.size() - old.terminator_at - 1;
    if (record_length > 0xFFFF ||
        old.descriptors_at + columns.size() * old.descriptor_size + 1 + tail > 0xFFFF) {
      RaiseFor(ErrorKind::kRuntime, op, r.table, "", "the updated table would exceed DBF limits");
    }
    Layout fresh = Relayout(old, columns, old.record_count, WallTime(os_));
    // Memo columns are copied as their pointers, into the memo file that stays as it is.
    const std::vector<MemoUse> memo_uses = MemoUses(fresh);
    if (AnyMemo(memo_uses) && !AnyMemo(MemoUses(old))) {
      WithMemoFile(dir, file, Ownership{st.owner, st.group, st.mode}, r.table, &fresh);
    }

    TempFile temp(dir, TempName(file));
    WriteTemp(dir, temp, Ownership{st.owner, st.group, st.mode}, r.table, [&](Handle out) {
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
          ConvertRecord(in.data() + k * old.record_length,
                        converted.data() + k * fresh.record_length, plan, old, fresh, memo_uses);
        }
        WriteAt(os_, out, converted.data(), n * fresh.record_length, fresh.RecordOffset(first), op,
                r.table, temp.path());
      }
      char eof = kEndOfFile;
      WriteAt(os_, out, &eof, 1, fresh.RecordOffset(int64_t(old.record_count) + 1), op, r.table,
              temp.path());
    });
    // Where the system cannot replace a file held open, the table is closed first, its locks
    // with it: a work area that opens the old file then finds it replaced once it holds its
    // open byte, and opens the new one.
    if (int err = dir.Replace(temp.name(), file, fd.Slot()); err != 0) {
      Raise(PosixError(op, r.table, r.path, "cannot put the updated table in place", err));
    }
    temp.Placed();
    SyncDirectory(dir, r.table);
    Describe(plan, old, change);
    return true;
  }

  // The record `src` of the old layout as a record of the fresh one, at `dst`: each column
  // copied from its source, widened, or blank when the update adds it.
  static void ConvertRecord(const char* src, char* dst, const std::vector<Target>& plan,
                            const Layout& old, const Layout& fresh,
                            const std::vector<MemoUse>& memo_uses) {
    dst[0] = src[0];  // the deletion flag travels with the record
    for (size_t j = 0; j < plan.size(); ++j) {
      const Field& to = fresh.fields[j];
      char* field = dst + to.offset;
      size_t width = size_t(to.def.width);
      if (plan[j].source < 0) {
        BlankBytes(to, field);
        if (memo_uses[j] != MemoUse::kNone) PutNoMemo(fresh.version, to.def, field);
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

  static void Describe(const std::vector<Target>& plan, const Layout& old,
                       StructureChange* change) {
    for (const Target& t : plan) {
      if (t.source < 0) {
        change->added.push_back(t.def.name);
      } else if (t.def.width > old.fields[size_t(t.source)].def.width) {
        change->widened.push_back(t.def.name);
      }
    }
  }

 private:
  [[noreturn]] static void NoTable(const Resolved& r) {
    RaiseFor(ErrorKind::kArgument, "XDLSTRUCTUREUPDATE", r.table, "", r.path + ": no table");
  }

  // The directory synced: the file renamed into it is there after a power loss.
  void SyncDirectory(const Dir& dir, std::string_view table) {
    dbf::SyncDirectory(os_, dir.fd(), "XDLSTRUCTUREUPDATE", table, dir.path());
  }

  std::string TempName(const std::string& file) {
    return file + "." + std::to_string(os_.ProcessId()) + ".tmp";
  }

  // Writes the whole file beside its target and flushes it; the caller renames it.
  // The new file gets the owner and group given (-1: the running user's) and the mode, not
  // what the running user's umask would give: on a shared data set every user keeps access.
  // An owner or group the system does not let us give is left as it is.
  template <typename Body>
  void WriteTemp(const Dir& dir, TempFile& temp, const Ownership& own, std::string_view table,
                 Body&& body) {
    constexpr std::string_view op = "XDLSTRUCTUREUPDATE";
    (void)dir.Unlink(temp.name());  // left by a process of ours that was killed
    Handle fd = Handle::kNone;
    if (int err = dir.Open(temp.name(),
                           OpenOptions{.access = OpenOptions::Access::kWrite,
                                       .create = OpenOptions::Create::kNew,
                                       .mode = 0600},
                           &fd);
        err != 0) {
      Raise(PosixError(op, table, temp.path(), "cannot create", err));
    }
    Fd out(os_, fd);
    GiveOwnership(fd, own, op, table, temp.path());
    // After the owner: changing it may clear the set-id bits.
    if (int err = os_.SetMode(fd, own.mode); err != 0) {
      Raise(PosixError(op, table, temp.path(), "cannot set the permissions", err));
    }
    body(fd);
    if (int err = os_.Sync(fd); err != 0) {
      Raise(PosixError(op, table, temp.path(), "cannot flush", err));
    }
  }

  // Sets owner and group where the system lets us; only a failure other than "not permitted"
  // is an error.
  void GiveOwnership(Handle fd, const Ownership& own, std::string_view op, std::string_view table,
                     const std::string& path) {
    if (own.owner < 0 && own.group < 0) return;
    auto refused = [](int err) { return err == EPERM || err == EINVAL; };
    int err = os_.SetOwner(fd, own.owner, own.group);
    if (err == 0) return;
    if (refused(err) && own.owner >= 0 && own.group >= 0) {
      // The owner is not ours to give; the group may still be.
      err = os_.SetOwner(fd, -1, own.group);
    }
    if (err != 0 && !refused(err)) Raise(PosixError(op, table, path, "cannot set the owner", err));
  }

  // What a new table in `dir` gets: the group and mode of the first table there by name, or
  // else the directory's group and its mode without the execute bits.
  Ownership NewTableOwnership(const Dir& dir, std::string_view table) {
    constexpr std::string_view op = "XDLSTRUCTUREUPDATE";
    std::vector<std::string> tables;
    for (const std::string& entry : dir.List(op, table)) {
      if (entry.size() > 4 && EqualsIgnoreCase(entry.substr(entry.size() - 4), ".dbf")) {
        tables.push_back(entry);
      }
    }
    std::sort(tables.begin(), tables.end());
    FileInfo st;
    for (const std::string& entry : tables) {
      if (dir.Stat(entry, &st) == 0 && st.type == FileType::kFile) {
        return Ownership{-1, st.group, st.mode & 0777};
      }
    }
    if (int err = os_.Stat(dir.fd(), &st); err != 0) {
      Raise(PosixError(op, table, dir.path(), "cannot examine the directory", err));
    }
    return Ownership{-1, st.group, st.mode & 0666};
  }

  // The missing directory of the table at `r`, made in the one above it, whose group and mode
  // it takes; another user's made meanwhile is taken as it is. Either is synced into the one
  // above it: the table created in it would be lost with it.
  Dir MakeDirectory(const Resolved& r) {
    constexpr std::string_view op = "XDLSTRUCTUREUPDATE";
    const std::string relative = r.relative.substr(0, r.relative.find_last_of('/'));
    const size_t slash = relative.find_last_of('/');
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    Dir parent =
        data_.DirectoryOf(slash == std::string::npos ? "" : relative.substr(0, slash), op, r.table);
    const std::string dir = parent.PathOf(name);
    const int made_err = parent.MakeDirectory(name, 0700);
    const bool made = made_err == 0;
    if (!made && made_err != EEXIST) {
      Raise(PosixError(op, r.table, dir, "cannot create the directory", made_err));
    }
    Handle fd = Handle::kNone;
    if (int err = parent.Open(name, OpenOptions{.directory = true}, &fd); err != 0) {
      RaiseBeneath(op, r.table, dir, "cannot open", err);
    }
    Dir out(os_, Fd(os_, fd), dir);
    // Made by another user meanwhile, who may not have synced it yet.
    if (!made) {
      SyncDirectory(parent, r.table);
      return out;
    }
    FileInfo st;
    if (int err = os_.Stat(parent.fd(), &st); err != 0) {
      Raise(PosixError(op, r.table, parent.path(), "cannot examine the directory", err));
    }
    GiveOwnership(fd, Ownership{-1, st.group, 0}, op, r.table, dir);
    if (int err = os_.SetMode(fd, st.mode); err != 0) {
      Raise(PosixError(op, r.table, dir, "cannot set the permissions", err));
    }
    SyncDirectory(parent, r.table);
    return out;
  }

  // Temporary files of updates that were killed: <table file>.<pid>.tmp of a process that no
  // longer exists. A file of a live process, or of any other name, is left alone; one that
  // cannot be removed is left for the next update.
  void RemoveStaleTemps(const Dir& dir, const std::string& file, std::string_view table) {
    const std::string prefix = file + ".";
    constexpr std::string_view suffix = ".tmp";
    for (const std::string& entry : dir.List("XDLSTRUCTUREUPDATE", table)) {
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
      const int64_t pid = std::stoll(std::string(digits));
      if (pid <= 0 || pid == os_.ProcessId()) continue;
      if (!os_.ProcessExists(pid)) (void)dir.Unlink(entry);
    }
  }

  // The first memo column of a table: the version byte says the table has memos, and the memo
  // file is put in place before the table that points into it, written beside it, flushed and
  // renamed in as a new table is. A crash in between leaves an empty memo file that nothing
  // points into. A memo file already there, of any letter case, is kept as it is: blocks of it
  // that another program wrote may still be someone's.
  void WithMemoFile(const Dir& dir, const std::string& table_file, const Ownership& own,
                    std::string_view table, Layout* layout) {
    constexpr std::string_view op = "XDLSTRUCTUREUPDATE";
    uint8_t version = VersionWithMemo(layout->version);
    if (version == 0) {
      char shown[8];
      std::snprintf(shown, sizeof shown, "0x%02X", layout->version);
      RaiseFor(ErrorKind::kRuntime, op, table, "",
               "a memo column cannot be added to a table of version byte " + std::string(shown));
    }
    layout->version = version;
    layout->header[0] = char(version);
    // Visual FoxPro marks the memo file in the table's flags.
    if (version >= 0x30 && version <= 0x32) layout->header[kIndexFlagAt] |= 0x02;
    if (!ExistingMemoFile(dir, table_file, op, table).empty()) return;
    const std::string name = NewMemoFileName(table_file, version);
    std::string bytes = NewMemoFileBytes(version);
    TempFile temp(dir, TempName(name));
    WriteTemp(dir, temp, own, table, [&](Handle fd) {
      WriteAt(os_, fd, bytes.data(), bytes.size(), 0, op, table, temp.path());
    });
    if (int err = dir.Rename(temp.name(), name, false); err == 0) {
      temp.Placed();
    } else if (err != EEXIST) {  // another user's update placed one meanwhile
      Raise(PosixError(op, table, dir.PathOf(name), "cannot put the new memo file in place", err));
    }
    SyncDirectory(dir, table);
    RemoveStaleTemps(dir, name, table);
  }

  void RefuseWithForeignIndex(const Dir& dir, const std::string& file, bool production_flag,
                              std::string_view table) {
    constexpr std::string_view op = "XDLSTRUCTUREUPDATE";
    std::string why = ForeignIndex(dir, file, production_flag, op, table);
    if (!why.empty()) RaiseFor(ErrorKind::kRuntime, op, table, "", why);
  }

  Env& os_;
  const DataSet& data_;
};

}  // namespace

bool CreateTable(const DataSet& data, const Resolved& r, const TableDef& def,
                 StructureChange* change) {
  return Updater(data).Create(r, def, change);
}

bool RestructureTable(const DataSet& data, const Resolved& r, const TableDef& def,
                      TableCodePage& code_page, StructureChange* change) {
  return Updater(data).Restructure(r, def, code_page, change);
}

void PlanRestructure(const DataSet& data, const Resolved& r, const TableDef& def,
                     TableCodePage& code_page, StructureChange* change) {
  Updater(data).PlanOnly(r, def, code_page, change);
}

}  // namespace fl::host::dbf
