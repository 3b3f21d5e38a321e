// The DBF backend: the data set's tables opened, queried and brought to their definitions.
//
//   DbfBackend::Open             a table by name; nullptr only for a table that is not there
//   DbfBackend::Query            the "#" statements and the templates, as filtered cursors
//   DbfBackend::UpdateStructure  create or restructure (dbf_structure.cc), again when replaced
//   DbfBackend::OpenFile         the file opened with its open byte held, its header read
//   DbfBackend::OpenTable        the cursor over it (dbf_cursor.cc)
#include "firma/host/dbf/dbf_backend.h"

#include <cerrno>
#include <cmath>
#include <optional>

#include "firma/common/names.h"
#include "firma/host/dbf/dbf_code_page.h"
#include "firma/host/dbf/dbf_cursor.h"
#include "firma/host/dbf/dbf_file.h"
#include "firma/host/dbf/dbf_paths.h"
#include "firma/host/dbf/dbf_structure.h"
#include "firma/host/definitions.h"
#include "firma/host/query.h"
#include "firma/host/store_errors.h"

namespace fl::host::dbf {

namespace {

// How often an open or an update starts again when the file was replaced under it.
constexpr int kReplacedRetries = 8;

class DbfBackend final : public Backend {
 public:
  explicit DbfBackend(const DbfOptions& options)
      : os_(options.os ? *options.os : Env::Default()),
        data_(options.root_dir ? DataSet(os_, options.root_dir, options.root, options.data_dir,
                                         options.shown_root)
                               : DataSet(os_, options.root, options.data_dir, options.shown_root)),
        wait_ms_(options.lock_wait.count()),
        create_year_tables_(options.create_year_tables),
        read_only_(options.read_only),
        unmarked_(options.unmarked) {}

  // Only a table that is not there is answered without a cursor; one that is there and cannot
  // be read raises, so that a damaged table is never taken for a missing one.
  Opened Open(std::string_view table) override {
    constexpr std::string_view op = "OTWORZZBIOR";
    Resolved r = data_.Table(table, op);
    if (r.exists) {
      std::unique_ptr<Cursor> cursor;
      std::optional<Error> failed = RunSilently([&] { cursor = OpenTable(r, op, "", Value()); });
      if (!failed) return {std::move(cursor)};
      // Removed between the look and the open: missing after all.
      FileInfo st;
      bool gone = failed->kind == ErrorKind::kNotFound && data_.Stat(r, &st) == ENOENT;
      if (!gone) Raise(std::move(*failed));
    }
    return {nullptr, TableAbsent(op, r.table, r.path + ": the table does not exist")};
  }

  bool FileExists(std::string_view path) override {
    Resolved r = data_.File(path, "FEXISTS");
    if (!r.exists) return false;
    FileInfo st;
    const int err = data_.Stat(r, &st);
    if (err == 0) return st.type == FileType::kFile;
    // A file the system cannot examine is not known to be missing.
    if (err == ENOENT || err == ENOTDIR) return false;
    Raise(PosixError("FEXISTS", r.table, r.path, "cannot examine the file", err));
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
    const std::string_view year_column = YearColumn(q->table);
    if (!year_column.empty() && EqualsIgnoreCase(q->column, year_column)) {
      // Each year's rows lie in the table of that year's directory.
      bool whole = value.IsWhole() || (value.IsDecimal() && std::isfinite(value.AsDecimal()) &&
                                       value.AsDecimal() == std::trunc(value.AsDecimal()) &&
                                       std::fabs(value.AsDecimal()) < 1e9);
      if (!whole) {
        RaiseFor(ErrorKind::kArgument, "XQL", ToUpperAscii(q->table), q->column,
                 "expected an accounting year, got " + Repr(value));
      }
      int64_t year = value.IsWhole() ? value.AsWhole() : int64_t(value.AsDecimal());
      r = data_.YearTable(year, q->table, "XQL");
      if (!r.exists) return nullptr;
    } else {
      r = data_.Table(q->table, "XQL");
    }
    std::unique_ptr<Cursor> cursor = OpenTable(std::move(r), "XQL", q->column, value);
    if (cursor->Eof()) return nullptr;
    return cursor;
  }

  StructureChange UpdateStructure(std::string_view path) override {
    constexpr std::string_view op = "XDLSTRUCTUREUPDATE";
    Resolved r = data_.Table(path, op);
    const TableDef* def = Definition(r);
    for (int attempt = 0; attempt < kReplacedRetries; ++attempt) {
      StructureChange change(r.table);
      RefuseToCreate(r);
      TableCodePage code_page = CodePageOf(r);
      bool done = r.exists ? RestructureTable(data_, r, *def, code_page, &change)
                           : CreateTable(data_, r, *def, &change);
      if (done) return change;
      r = data_.Table(path, op);
    }
    RaiseFor(ErrorKind::kLocked, op, r.table, "",
             r.path + ": the file keeps being replaced by another user");
  }

  StructureChange PlanStructure(std::string_view path) override {
    Resolved r = data_.Table(path, "XDLSTRUCTUREUPDATE");
    const TableDef* def = Definition(r);
    StructureChange change(r.table);
    RefuseToCreate(r);
    if (!r.exists) {
      change.created = true;
    } else {
      TableCodePage code_page = CodePageOf(r);
      PlanRestructure(data_, r, *def, code_page, &change);
    }
    return change;
  }

 private:
  const TableDef* Definition(const Resolved& r) {
    const TableDef* def = FindDefinition(r.table);
    if (def == nullptr) {
      RaiseFor(ErrorKind::kNotFound, "XDLSTRUCTUREUPDATE", r.table, "",
               "the application defines no table " + r.table);
    }
    return def;
  }

  void RefuseToCreate(const Resolved& r) {
    if (!r.exists && !create_year_tables_ && !YearColumn(r.table).empty()) {
      // A blank company table would be selected as a blank company, and its year taken for
      // one of the data set.
      RaiseFor(ErrorKind::kNotFound, "XDLSTRUCTUREUPDATE", r.table, "",
               r.path + ": the company table of the year does not exist; it is not created");
    }
  }

  // The table's code page, decided when first needed; the .cpg beside it is looked for then.
  TableCodePage CodePageOf(const Resolved& r) const {
    return TableCodePage(unmarked_, [data = data_, path = r.path](const Place& where) {
      return ReadCodePageFile(data, path, where.operation, where.table);
    });
  }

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
      Handle fd = Handle::kNone;
      int err = read_only_ ? EACCES : data_.Open(r, OpenOptions::Access::kReadWrite, &fd);
      f.writable = err == 0;
      if (err != 0 && (read_only_ || err == EACCES || err == EROFS || err == EPERM)) {
        err = data_.Open(r, OpenOptions::Access::kRead, &fd);
      }
      // A socket cannot be opened at all.
      if (err == ENXIO) NotATable(r, operation);
      if (err != 0) RaiseBeneath(operation, r.table, r.path, "cannot open the table", err);
      f.fd = Fd(os_, fd);
      if (int stat_err = os_.Stat(fd, &f.st); stat_err != 0) {
        Raise(PosixError(operation, r.table, r.path, "cannot examine the file", stat_err));
      }
      if (f.st.type != FileType::kFile) NotATable(r, operation);
      ClearNonBlocking(os_, fd, operation, r.table, r.path);
      if (!read_only_ &&
          !LockWithin(os_, fd, kOpenLockByte, 1, LockMode::kShared, wait_ms_, r.table, r.path)) {
        RaiseFor(ErrorKind::kLocked, operation, r.table, "",
                 r.path + ": the table is being restructured by another user");
      }
      FileInfo now;
      if (int stat_err = data_.Stat(r, &now); stat_err != 0) {
        // Removed or replaced meanwhile: its successor is opened. Any other failure is no
        // replacement, and trying again would blame another user for it.
        if (stat_err == ENOENT) continue;
        Raise(PosixError(operation, r.table, r.path, "cannot examine the file", stat_err));
      }
      if (!SameFile(now, f.st)) continue;
      // The size may have changed while we waited.
      if (int stat_err = os_.Stat(fd, &f.st); stat_err != 0) {
        Raise(PosixError(operation, r.table, r.path, "cannot examine the file", stat_err));
      }
      f.code_page = CodePageOf(r);
      f.layout = ReadLayout(os_, fd, f.st, operation, r.table, r.path, f.code_page);
      return f;
    }
    RaiseFor(ErrorKind::kLocked, operation, r.table, "",
             r.path + ": the file keeps being replaced by another user");
  }

  [[noreturn]] static void NotATable(const Resolved& r, std::string_view operation) {
    RaiseFor(ErrorKind::kArgument, operation, r.table, "", r.path + ": not a table file");
  }

  std::unique_ptr<Cursor> OpenTable(const Resolved& r, std::string_view operation,
                                    std::string_view filter_column, const Value& wanted) {
    OpenedFile f = OpenFile(r, operation);
    std::shared_ptr<SharedFile> shared = shared_files_.For(f.st);
    return NewCursor(os_, std::move(f), r, data_, std::move(shared), wait_ms_, operation,
                     filter_column, wanted);
  }

  Env& os_;
  DataSet data_;
  int64_t wait_ms_;
  bool create_year_tables_;
  bool read_only_;
  CodePage unmarked_;
  SharedFiles shared_files_;
};

}  // namespace

std::unique_ptr<Backend> NewDbfBackend(const DbfOptions& options) {
  return std::make_unique<DbfBackend>(options);
}

}  // namespace fl::host::dbf
