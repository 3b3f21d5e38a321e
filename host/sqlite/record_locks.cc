#include "firma/host/sqlite/record_locks.h"

#include <cerrno>

#include "firma/common/names.h"
#include "firma/host/sqlite/sqlite_connection.h"

namespace fl::host::sqlite {

uint64_t LockOffset(std::string_view table, int64_t rowid) {
  // FNV-1a over the folded name and the row key, then a final mix so that neighbouring rows
  // land far apart.
  uint64_t h = 14695981039346656037ull;
  auto add = [&h](unsigned char byte) {
    h ^= byte;
    h *= 1099511628211ull;
  };
  for (char c : table) add(static_cast<unsigned char>(FoldCase(c)));
  add(0);
  for (int i = 0; i < 8; ++i) add(static_cast<unsigned char>(uint64_t(rowid) >> (8 * i)));
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  // Below 2^62 keeps every offset a valid positive off_t.
  return h & ((uint64_t(1) << 62) - 1);
}

namespace {

// Opens the record-lock file for `options`: never through a link, and nothing but a plain file
// (a link planted there would have the store create or write a file elsewhere). 0, or the
// errno value with `*why` saying what stands there when it is refused for what it is (a link
// only when `name_link`).
int OpenLockFile(Env& env, Handle directory, const std::string& name, OpenOptions options,
                 bool name_link, OwnedHandle* out, std::string* why) {
  options.no_wait = true;
  Handle raw = Handle::kNone;
  if (int err = env.OpenAt(directory, name, options, &raw); err != 0) {
    FileInfo st;
    if (name_link && (err == ELOOP || (env.StatAt(directory, name, false, &st) == 0 &&
                                       st.type == FileType::kLink))) {
      *why = "a symbolic link stands there; it is not followed";
    }
    return err;
  }
  OwnedHandle fd(env, raw);
  FileInfo st;
  if (int err = env.Stat(fd.get(), &st); err != 0) {
    *why = "it is not a regular file";
    return err;
  }
  if (st.type != FileType::kFile) {
    *why = "it is not a regular file";
    return EINVAL;
  }
  *out = std::move(fd);
  return 0;
}

}  // namespace

RecordLocks::RecordLocks(Env& env, Handle directory, const std::string& name, std::string path,
                         std::string database)
    : env_(env), path_(std::move(path)), database_(std::move(database)) {
  std::string why;
  const int err = OpenLockFile(env_, directory, name,
                               OpenOptions{.access = OpenOptions::Access::kReadWrite,
                                           .create = OpenOptions::Create::kIfMissing},
                               true, &fd_, &why);
  if (err != 0) RaiseStore(database_, Place{"RECLOCK", "", ""}, Failure{0, err, why, path_});
}

RecordLocks::~RecordLocks() = default;

bool RecordHeldElsewhere(Env& env, Handle directory, const std::string& name,
                         const std::string& path, const std::string& database,
                         std::string_view table, int64_t rowid) {
  OwnedHandle fd;
  std::string why;
  if (int err = OpenLockFile(env, directory, name, OpenOptions{}, false, &fd, &why); err != 0) {
    if (err == ENOENT) return false;
    // Refused as the writer's open refuses it: a run that only reads says what a real run meets.
    RaiseStore(database, Place{"RECLOCK", table, ""}, Failure{0, err, why, path});
  }
  const int64_t offset = int64_t(LockOffset(table, rowid));
  int err;
  bool held = false;
  if (env.CanTestLocks()) {
    while ((err = env.TestLock(fd.get(), offset, 1, &held)) == EINTR) {
    }
  } else {
    // Taken without waiting and released at once: another user asking for it in that moment is
    // refused, as by any short lock.
    while ((err = env.Lock(fd.get(), offset, 1, LockMode::kShared)) == EINTR) {
    }
    if (err == 0) {
      while (env.Unlock(fd.get(), offset, 1) == EINTR) {
      }
    } else if (err == EAGAIN || err == EACCES) {
      held = true;
      err = 0;
    }
  }
  if (err != 0) RaiseStore(database, Place{"RECLOCK", table, ""}, Failure{0, err, "", path});
  return held;
}

bool RecordLocks::TryLock(std::string_view table, int64_t rowid) {
  while (int err =
             env_.Lock(fd_.get(), int64_t(LockOffset(table, rowid)), 1, LockMode::kExclusive)) {
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EACCES) return false;
    RaiseStore(database_, Place{"RECLOCK", table, ""}, Failure{0, err, "", path_});
  }
  return true;
}

void RecordLocks::Unlock(std::string_view table, int64_t rowid) {
  // An unlock cannot conflict; a refusal would mean a broken handle, and the lock goes with the
  // handle when it is closed anyway.
  while (env_.Unlock(fd_.get(), int64_t(LockOffset(table, rowid)), 1) == EINTR) {
  }
}

}  // namespace fl::host::sqlite
