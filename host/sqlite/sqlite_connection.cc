// The SQLite store's connection layer. What it holds:
// - StoreError: the one translation of SQLite result codes and errno values into errors.
// - Statement: one use of a prepared statement, reset when the use ends.
// - The held directory: the VFS that names the database and its journal through
//   /proc/self/fd of the database's directory, and acts on such names relative to the
//   directory's descriptor, without following links or waiting on FIFOs (HeldDirectoryVfs).
// - Connection: the open database and its statements, prepared once per text.
// - Transaction: a write transaction that takes the write lock at once, or a savepoint of the
//   transaction already open; an unmarked database is marked in it before its first write.
#include "firma/host/sqlite/sqlite_connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "firma/common/cp852.h"
#include "firma/common/scope_exit.h"
#include "firma/host/env/env_posix.h"

namespace fl::host::sqlite {

Error StoreError(const std::string& path, const Place& place, const Failure& failure) {
  // Messages are library texts: the system's path in code page 852.
  const std::string database = Utf8ToCp852(path);
  Error e;
  e.operation = std::string(place.operation);
  e.table = std::string(place.table);
  e.column = std::string(place.column);
  e.detail = Utf8ToCp852(failure.detail);
  const std::string subject = "database " + database;
  if (failure.os_error != 0) {
    e.kind = failure.os_error == ENOENT ? ErrorKind::kNotFound : ErrorKind::kIo;
    e.description = failure.file.empty() ? subject + " cannot be used"
                                         : "record-lock file " + Utf8ToCp852(failure.file) +
                                               " of " + subject + " cannot be used";
    if (e.detail.empty()) e.detail = std::strerror(failure.os_error);
    return e;
  }
  // An extended code refines its primary one (its low byte); only damage the file system found
  // is filed under another.
  const int primary =
      failure.sqlite_code == SQLITE_IOERR_CORRUPTFS ? SQLITE_CORRUPT : failure.sqlite_code & 0xff;
  switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      e.kind = ErrorKind::kLocked;
      e.description = subject + " is locked by another user";
      break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      e.kind = ErrorKind::kCorrupt;
      e.description = subject + " is damaged";
      break;
    case SQLITE_CANTOPEN:
      e.kind = ErrorKind::kIo;
      e.description = subject + " cannot be opened";
      break;
    case SQLITE_FULL:
      e.kind = ErrorKind::kIo;
      e.description = subject + " cannot grow: the disk is full";
      break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
      e.kind = ErrorKind::kIo;
      e.description = subject + " may not be written";
      break;
    case SQLITE_IOERR:
    case SQLITE_NOLFS:
      e.kind = ErrorKind::kIo;
      e.description = subject + " cannot be read or written";
      break;
    case SQLITE_NOMEM:
      e.kind = ErrorKind::kInternal;
      e.description = subject + ": out of memory";
      break;
    default:
      e.kind = ErrorKind::kDatabase;
      e.description = subject + " refused the operation";
      break;
  }
  if (failure.sqlite_code != 0) {
    e.detail +=
        (e.detail.empty() ? "" : ", ") + std::string("code ") + std::to_string(failure.sqlite_code);
  }
  return e;
}

void RaiseStore(const std::string& database, const Place& place, const Failure& failure) {
  Raise(StoreError(database, place, failure));
}

// ---- Statement ----

Statement::Statement(Connection& connection, sqlite3_stmt* stmt, bool* in_use, const Place& place)
    : connection_(connection), stmt_(stmt), in_use_(in_use), place_(place) {}

Statement::~Statement() {
  if (in_use_ == nullptr) {
    sqlite3_finalize(stmt_);
    return;
  }
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  *in_use_ = false;
}

void Statement::Bind(int index, const Cell& cell) {
  int rc = SQLITE_OK;
  switch (cell.type) {
    case Cell::Type::kNull:
      rc = sqlite3_bind_null(stmt_, index);
      break;
    case Cell::Type::kInteger:
      rc = sqlite3_bind_int64(stmt_, index, cell.integer);
      break;
    case Cell::Type::kReal:
      rc = sqlite3_bind_double(stmt_, index, cell.real);
      break;
    case Cell::Type::kText:
      rc = sqlite3_bind_text(stmt_, index, cell.bytes.data(), int(cell.bytes.size()),
                             SQLITE_TRANSIENT);
      break;
    case Cell::Type::kBlob:
      rc = sqlite3_bind_blob(stmt_, index, cell.bytes.data(), int(cell.bytes.size()),
                             SQLITE_TRANSIENT);
      break;
  }
  if (rc != SQLITE_OK) connection_.Raise(rc, place_);
}

void Statement::BindInteger(int index, int64_t n) {
  int rc = sqlite3_bind_int64(stmt_, index, n);
  if (rc != SQLITE_OK) connection_.Raise(rc, place_);
}

void Statement::BindText(int index, std::string_view s) {
  int rc = sqlite3_bind_text(stmt_, index, s.data(), int(s.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) connection_.Raise(rc, place_);
}

bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  connection_.Raise(rc, place_);
}

void Statement::Run() {
  while (Step()) {
  }
}

Cell Statement::Column(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return Cell::Integer(sqlite3_column_int64(stmt_, index));
    case SQLITE_FLOAT:
      return Cell::Real(sqlite3_column_double(stmt_, index));
    case SQLITE_TEXT: {
      // Read as stored, in UTF-8 or, in a database of version 0.1.0, code page 852: the
      // cursor converts them, knowing which.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
      return Cell::Text(std::string(text, size_t(sqlite3_column_bytes(stmt_, index))));
    }
    case SQLITE_BLOB: {
      const auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
      Cell c;
      c.type = Cell::Type::kBlob;
      if (blob != nullptr) c.bytes.assign(blob, size_t(sqlite3_column_bytes(stmt_, index)));
      return c;
    }
    default:
      return Cell::Null();
  }
}

int64_t Statement::ColumnInteger(int index) const { return sqlite3_column_int64(stmt_, index); }

std::string Statement::ColumnText(int index) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  if (text == nullptr) return "";
  return std::string(text, size_t(sqlite3_column_bytes(stmt_, index)));
}

// ---- Connection ----

namespace {

constexpr std::string_view kHeldDirectories = "/proc/self/fd/";

// The system's VFS, as it was when the store first opened a database.
sqlite3_vfs* BaseVfs() {
  static sqlite3_vfs* const base = sqlite3_vfs_find(nullptr);
  return base;
}

// A path through the descriptor of a held directory is final as it stands: the default
// resolution would replace the descriptor's link by the directory's path, which another user
// could swap for a link before the journal is opened by it.
int HeldFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  const std::string_view given(name);
  if (given.substr(0, kHeldDirectories.size()) != kHeldDirectories) {
    return BaseVfs()->xFullPathname(vfs, name, size, out);
  }
  if (given.size() + 1 > size_t(size)) return SQLITE_CANTOPEN;
  std::memcpy(out, name, given.size() + 1);
  return SQLITE_OK;
}

// The file SQLite last tried to open in a held directory, on this thread, and was refused,
// with why ("firma.db-journal is not a regular file"); empty when there is none.
thread_local std::string refused_file;

// A name through a held directory: "/proc/self/fd/N" (the directory, opened to be synced) or
// "/proc/self/fd/N/NAME" (a file in it). False for any other path.
bool Held(const char* path, int* dir, std::string* name) {
  std::string_view given(path);
  if (given.substr(0, kHeldDirectories.size()) != kHeldDirectories) return false;
  given.remove_prefix(kHeldDirectories.size());
  size_t digits = 0;
  int n = 0;
  while (digits < given.size() && digits < 9 && given[digits] >= '0' && given[digits] <= '9') {
    n = n * 10 + (given[digits++] - '0');
  }
  if (digits == 0) return false;
  given.remove_prefix(digits);
  if (!given.empty() &&
      (given[0] != '/' || given.size() == 1 || given.find('/', 1) != std::string_view::npos)) {
    return false;
  }
  *dir = n;
  *name = given.empty() ? "." : std::string(given.substr(1));
  return true;
}

// SQLite's system calls, as they were before the held directory's took their place.
struct BaseCalls {
  int (*open)(const char*, int, int) = nullptr;
  int (*access)(const char*, int) = nullptr;
  int (*stat)(const char*, struct stat*) = nullptr;
  int (*unlink)(const char*) = nullptr;
};
BaseCalls base;

// What SQLite's unix VFS asks of an open, as the Env's options; nullopt for a flag the Env has
// no word for.
std::optional<OpenOptions> OptionsOf(int flags, int mode) {
  constexpr int kKnown =
      O_ACCMODE | O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_LARGEFILE | O_DIRECTORY;
  if ((flags & ~kKnown) != 0) return std::nullopt;
  OpenOptions o;
  const int access = flags & O_ACCMODE;
  o.access = access == O_RDWR     ? OpenOptions::Access::kReadWrite
             : access == O_WRONLY ? OpenOptions::Access::kWrite
                                  : OpenOptions::Access::kRead;
  o.create = (flags & O_EXCL) != 0    ? OpenOptions::Create::kNew
             : (flags & O_CREAT) != 0 ? OpenOptions::Create::kIfMissing
                                      : OpenOptions::Create::kExisting;
  o.truncate = (flags & O_TRUNC) != 0;
  o.directory = (flags & O_DIRECTORY) != 0;
  o.mode = uint32_t(mode);
  return o;
}

// SQLite's own calls on a name through a held directory go through the Env, relative to the
// directory's handle: nothing is resolved by a path again. An open (of the database, its
// journal) never waits on a FIFO or a device, never follows a link, and refuses anything but a
// regular file. Every other path is left as SQLite gives it. The VFS's calls keep the system's
// form (a descriptor, or -1 with errno), as SQLite takes them.
int HeldOpen(const char* path, int flags, int mode) {
  int dir;
  std::string name;
  if (!Held(path, &dir, &name)) return base.open(path, flags, mode);
  std::optional<OpenOptions> options = OptionsOf(flags, mode);
  // A flag the Env has no word for: the open is the system's, as SQLite asked it.
  if (!options) {
    if (name == ".") return ::openat(dir, ".", flags | O_CLOEXEC, mode_t(mode));
    return ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
  }
  Env& env = Env::Default();
  Handle fd = Handle::kNone;
  if (name == ".") {
    if (int err = env.OpenAt(HandleOf(dir), "", *options, &fd); err != 0) {
      errno = err;
      return -1;
    }
    return DescriptorOf(fd);
  }
  options->no_wait = true;
  if (int err = env.OpenAt(HandleOf(dir), name, *options, &fd); err != 0) {
    if (err == ELOOP) refused_file = name + " is a symbolic link, which is not followed";
    errno = err;
    return -1;
  }
  FileInfo st;
  if (env.Stat(fd, &st) != 0 || st.type != FileType::kFile || env.MakeBlocking(fd) != 0) {
    (void)env.Close(fd);
    refused_file = name + " is not a regular file";
    errno = ENXIO;
    return -1;
  }
  return DescriptorOf(fd);
}
// Whether the name exists: what SQLite asks of the journal and the write-ahead log. A question of
// permissions, which the Env does not answer, is the system's. So is the status SQLite asks
// for, which is the system's own structure (SQLite tells files apart by its device and inode).
int HeldAccess(const char* path, int mode) {
  int dir;
  std::string name;
  if (!Held(path, &dir, &name)) return base.access(path, mode);
  if (mode != F_OK) return ::faccessat(dir, name.c_str(), mode, 0);
  FileInfo st;
  if (int err = Env::Default().StatAt(HandleOf(dir), name == "." ? "" : name, true, &st);
      err != 0) {
    errno = err;
    return -1;
  }
  return 0;
}
int HeldStat(const char* path, struct stat* st) {
  int dir;
  std::string name;
  if (!Held(path, &dir, &name)) return base.stat(path, st);
  return ::fstatat(dir, name.c_str(), st, 0);
}
int HeldUnlink(const char* path) {
  int dir;
  std::string name;
  if (!Held(path, &dir, &name)) return base.unlink(path);
  if (int err = Env::Default().Remove(HandleOf(dir), name, false); err != 0) {
    errno = err;
    return -1;
  }
  return 0;
}

template <typename Call>
bool Replace(sqlite3_vfs* vfs, const char* name, Call* saved, Call replacement) {
  *saved = reinterpret_cast<Call>(vfs->xGetSystemCall(vfs, name));
  return *saved != nullptr &&
         vfs->xSetSystemCall(vfs, name, reinterpret_cast<sqlite3_syscall_ptr>(replacement)) ==
             SQLITE_OK;
}

// The system's VFS with HeldFullPathname, and its calls on names through a held directory
// made by the held directory's (the system calls are the VFS's own, shared by every
// connection of the process; only such names are treated differently). So the database, its
// journal and the directory's sync all stay in the held directory. Nullptr where the VFS does
// not let its calls be replaced: only the path is left then.
const char* HeldDirectoryVfs() {
  // A VFS made the default since (a test's, failing writes) is used as it is, by the path.
  if (sqlite3_vfs_find(nullptr) != BaseVfs()) return nullptr;
  static sqlite3_vfs vfs = [] {
    sqlite3_vfs* b = BaseVfs();
    bool replaced = b->iVersion >= 3 && b->xGetSystemCall != nullptr &&
                    b->xSetSystemCall != nullptr && Replace(b, "stat", &base.stat, HeldStat) &&
                    Replace(b, "access", &base.access, HeldAccess) &&
                    Replace(b, "unlink", &base.unlink, HeldUnlink) &&
                    Replace(b, "open", &base.open, HeldOpen);
    sqlite3_vfs copy = *b;
    copy.zName = replaced ? "firma-held-directory" : nullptr;
    copy.xFullPathname = HeldFullPathname;
    copy.pNext = nullptr;
    return copy;
  }();
  static const bool registered = vfs.zName != nullptr && sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  return registered ? vfs.zName : nullptr;
}

Error OpenRefused(const std::string& path, const Place& place, const std::string& what) {
  Error e = StoreError(path, place, Failure{0, EINVAL, "", ""});
  e.kind = ErrorKind::kArgument;
  e.description = "database " + Utf8ToCp852(path) + " " + what;
  e.detail.clear();
  return e;
}

// A file of the database that HeldOpen refused since the last call (its journal, a FIFO)
// is what made SQLite fail: named as such.
void RaiseRefusedFile(const std::string& path, const Place& place) {
  if (refused_file.empty()) return;
  std::string file = std::move(refused_file);
  refused_file.clear();
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  fl::Raise(OpenRefused(path, place, "cannot be used: " + Utf8ToCp852(dir + file)));
}

}  // namespace

std::unique_ptr<Connection> Connection::Open(const std::string& path,
                                             const std::function<int(Handle*)>& open_directory,
                                             bool create, std::chrono::milliseconds busy_wait) {
  const Place place{"open", "", ""};
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  Env& env = Env::Default();
  // The directory is opened once, its own links followed as the caller named it; nothing
  // below it is reached by a path again.
  Handle raw_dir = Handle::kNone;
  const int dir_error = open_directory ? open_directory(&raw_dir)
                                       : env.OpenPath(slash == std::string::npos ? "."
                                                      : slash == 0               ? "/"
                                                                   : path.substr(0, slash),
                                                      OpenOptions{.directory = true}, &raw_dir);
  if (dir_error == ELOOP || dir_error == EXDEV) {
    fl::Raise(OpenRefused(path, place,
                          "cannot be reached: a symbolic link appeared on its path, which is not "
                          "followed"));
  }
  if (dir_error != 0) {
    Error e = StoreError(path, place, Failure{0, dir_error, "", ""});
    if (e.kind == ErrorKind::kNotFound) {
      e.description = "database " + Utf8ToCp852(path) + " does not exist";
    }
    fl::Raise(std::move(e));
  }
  OwnedHandle dir(env, raw_dir);
  // Examined without waiting on a FIFO or a device, and without following a link.
  Handle fd = Handle::kNone;
  if (const int error = env.OpenAt(dir.get(), name, OpenOptions{.no_wait = true}, &fd);
      error != 0) {
    FileInfo st;
    if (error == ELOOP ||
        (env.StatAt(dir.get(), name, false, &st) == 0 && st.type == FileType::kLink)) {
      fl::Raise(OpenRefused(path, place, "is a symbolic link, which is not followed"));
    }
    if (error == ENXIO) fl::Raise(OpenRefused(path, place, "is not a regular file"));
    if (error != ENOENT || !create) {
      Error e = StoreError(path, place, Failure{0, error, "", ""});
      if (e.kind == ErrorKind::kNotFound) {
        e.description = "database " + Utf8ToCp852(path) + " does not exist";
      }
      fl::Raise(std::move(e));
    }
  } else {
    FileInfo st;
    const bool regular = env.Stat(fd, &st) == 0 && st.type == FileType::kFile;
    (void)env.Close(fd);
    if (!regular) fl::Raise(OpenRefused(path, place, "is not a regular file"));
  }
  // SQLite reaches the database through the held directory's descriptor; where its VFS does
  // not let that be done, it has only the path.
  std::string opened = path;
  const char* vfs = HeldDirectoryVfs();
  if (vfs != nullptr) {
    opened = std::string(kHeldDirectories) + std::to_string(DescriptorOf(dir.get())) + "/" + name;
  }
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  refused_file.clear();
  int rc = sqlite3_open_v2(opened.c_str(), &db, flags, vfs);
  if (rc != SQLITE_OK) {
    std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    RaiseRefusedFile(path, place);
    RaiseStore(path, place, Failure{rc, 0, detail, ""});
  }
  std::unique_ptr<Connection> c(new Connection(db, path, std::move(dir), name));
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, int(busy_wait.count()));
  // A commit is reported done when COMMIT returns, so it must survive a power loss then. In
  // the rollback journal's mode a commit ends by removing the journal, and removing it is on
  // the disk only once its directory is synced: without that, a journal back after a power
  // loss rolls the commit back. EXTRA syncs the directory there, besides the journal and the
  // database that FULL syncs; in WAL mode it is as FULL, which is durable there.
  c->Execute("PRAGMA synchronous = EXTRA", place);
  // The file is read at the first statement: a file that is not a database, or a damaged
  // catalogue, shows here rather than in the middle of a selection.
  {
    Statement st = c->Prepare(
        "SELECT count(*), (SELECT application_id FROM pragma_application_id) FROM sqlite_master",
        place);
    if (st.Step()) c->marked_at_open_ = st.ColumnInteger(1) != 0;
  }
  return c;
}

Connection::~Connection() {
  for (auto& [sql, cached] : statements_) sqlite3_finalize(cached.stmt);
  sqlite3_close_v2(db_);
}

Statement Connection::Prepare(const std::string& sql, const Place& place) {
  auto it = statements_.find(sql);
  if (it != statements_.end() && !it->second.in_use) {
    it->second.in_use = true;
    return Statement(*this, it->second.stmt, &it->second.in_use, place);
  }
  sqlite3_stmt* stmt = nullptr;
  int rc =
      sqlite3_prepare_v3(db_, sql.data(), int(sql.size()),
                         it == statements_.end() ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    Raise(rc, place);
  }
  // A text already in use (never by this store's own calls) gets a statement of its own.
  if (it != statements_.end()) return Statement(*this, stmt, nullptr, place);
  // Elements of the map keep their address when it grows, so the flag can be held.
  auto [added, inserted] = statements_.emplace(sql, Cached{stmt, true});
  return Statement(*this, stmt, &added->second.in_use, place);
}

void Connection::Execute(const std::string& sql, const Place& place) { Prepare(sql, place).Run(); }

int64_t Connection::LastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::Autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

int Connection::Changes() const { return sqlite3_changes(db_); }

void Connection::SetBusyWait(std::chrono::milliseconds wait) {
  sqlite3_busy_timeout(db_, int(std::max<int64_t>(1, wait.count())));
}

void Connection::Raise(int code, const Place& place) const {
  RaiseRefusedFile(path_, place);
  RaiseStore(path_, place, Failure{code, 0, sqlite3_errmsg(db_), ""});
}

int64_t Connection::Mark(const Place& place) {
  Statement st = Prepare("PRAGMA application_id", place);
  return st.Step() ? st.ColumnInteger(0) : 0;
}

const UnmarkedTexts& Connection::Unmarked(const Place& place) {
  if (!unmarked_) unmarked_ = ScanUnmarked(*this, place);
  return *unmarked_;
}

void Connection::MarkBeforeWrite(const Place& place) {
  if (marked_at_open_ || Mark(place) != 0) return;
  MarkTexts(*this, place);
}

// ---- Transaction ----

Transaction::Transaction(Connection& connection, const Place& place)
    : connection_(connection), place_(place), nested_(!connection.Autocommit()) {
  connection_.Execute(nested_ ? "SAVEPOINT fl_change" : "BEGIN IMMEDIATE", place_);
  ScopeExit abandon([&] { Abandon(); });
  connection_.MarkBeforeWrite(place_);
  abandon.Dismiss();
}

Transaction::~Transaction() {
  if (open_) Abandon();
}

void Transaction::Abandon() {
  open_ = false;
  // Nothing of the failed change stays; a rollback that fails leaves SQLite to roll back
  // from its journal at the next use.
  (void)RunSilently([&] {
    if (nested_) {
      connection_.Execute("ROLLBACK TO fl_change", place_);
      connection_.Execute("RELEASE fl_change", place_);
    } else {
      connection_.Execute("ROLLBACK", place_);
    }
  });
}

void Transaction::Commit() {
  connection_.Execute(nested_ ? "RELEASE fl_change" : "COMMIT", place_);
  open_ = false;
}

}  // namespace fl::host::sqlite
