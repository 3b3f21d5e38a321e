#include "firma/host/dbf/dbf_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

#include "firma/common/names.h"
#include "firma/host/dbf/dbf_paths.h"
#include "firma/host/paths/path_rules.h"
#include "firma/host/store_errors.h"

namespace fl::host::dbf {

Error PosixError(std::string_view operation, std::string_view table, std::string_view path,
                 std::string_view what, int err, ErrorKind busy) {
  Error e;
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      e.kind = ErrorKind::kNotFound;
      break;
    case EAGAIN:
    case EACCES:
    case EDEADLK:
      e.kind = busy;
      break;
    default:
      e.kind = ErrorKind::kIo;
  }
  e.operation = std::string(operation);
  e.table = std::string(table);
  e.description = std::string(path) + ": " + std::string(what);
  e.detail = std::strerror(err);
  return e;
}

void RaiseBeneath(std::string_view operation, std::string_view table, std::string_view path,
                  std::string_view what, int err) {
  if (err == ELOOP || err == EXDEV) {
    RaiseFor(ErrorKind::kArgument, operation, table, "",
             std::string(path) + ": " + std::string(what) +
                 ": a symbolic link appeared on its path, which is not followed");
  }
  Raise(PosixError(operation, table, path, what, err));
}

void ClearNonBlocking(Env& os, Handle fd, std::string_view operation, std::string_view table,
                      std::string_view path) {
  if (int err = os.MakeBlocking(fd); err != 0) {
    Raise(PosixError(operation, table, path, "cannot open", err));
  }
}

size_t ReadAt(Env& os, Handle fd, void* buffer, size_t size, uint64_t offset,
              std::string_view operation, std::string_view table, std::string_view path) {
  size_t done = 0;
  char* out = static_cast<char*>(buffer);
  while (done < size) {
    size_t n = 0;
    if (int err = os.ReadAt(fd, out + done, size - done, int64_t(offset + done), &n); err != 0) {
      if (err == EINTR) continue;
      Raise(PosixError(operation, table, path, "read failed", err));
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

void WriteAt(Env& os, Handle fd, const void* buffer, size_t size, uint64_t offset,
             std::string_view operation, std::string_view table, std::string_view path) {
  size_t done = 0;
  const char* in = static_cast<const char*>(buffer);
  while (done < size) {
    size_t n = 0;
    if (int err = os.WriteAt(fd, in + done, size - done, int64_t(offset + done), &n); err != 0) {
      if (err == EINTR) continue;
      Raise(PosixError(operation, table, path, "write failed", err));
    }
    if (n == 0) Raise(PosixError(operation, table, path, "write failed", EIO));
    done += n;
  }
}

void SyncData(Env& os, Handle fd, std::string_view operation, std::string_view table,
              std::string_view path) {
  while (int err = os.SyncData(fd)) {
    if (err == EINTR) continue;
    // What a failed sync left unwritten is not written by asking again: the change is lost.
    Raise(PosixError(operation, table, path, "cannot write the changes to the disk", err));
  }
}

void SyncDirectory(Env& os, Handle dir, std::string_view operation, std::string_view table,
                   std::string_view path) {
  while (int err = os.Sync(dir)) {
    if (err == EINTR) continue;
    Raise(PosixError(operation, table, path, "cannot write the directory to the disk", err));
  }
}

bool TryLock(Env& os, Handle fd, int64_t start, int64_t length, LockMode mode,
             std::string_view table, std::string_view path) {
  while (true) {
    int err = os.Lock(fd, start, length, mode);
    if (err == 0) return true;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EACCES) return false;
    Raise(PosixError("lock", table, path, "cannot take a lock", err, ErrorKind::kLocked));
  }
}

bool PollWithin(Env& os, std::chrono::milliseconds wait, FunctionRef<bool()> attempt) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kLongestPause(50);
  const Clock::time_point start = os.Monotonic();
  // A bound too long for the clock waits as long as the clock can count.
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(
      Clock::time_point::max() - std::max(start, Clock::time_point()));
  const Clock::time_point deadline = wait > room ? Clock::time_point::max() : start + wait;
  std::chrono::milliseconds pause(1);
  while (!attempt()) {
    const Clock::time_point now = os.Monotonic();
    if (now >= deadline) return false;
    os.Sleep(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestPause);
  }
  return true;
}

bool LockWithin(Env& os, Handle fd, int64_t start, int64_t length, LockMode mode,
                std::chrono::milliseconds wait, std::string_view table, std::string_view path) {
  // Polling rather than a blocking wait: a blocking wait cannot be bounded without signals.
  return PollWithin(os, wait, [&] { return TryLock(os, fd, start, length, mode, table, path); });
}

bool HeldElsewhere(Env& os, Handle fd, int64_t start, int64_t length, std::string_view table,
                   std::string_view path) {
  while (true) {
    bool held = false;
    int err = 0;
    if (os.CanTestLocks()) {
      err = os.TestLock(fd, start, length, &held);
    } else {
      // Taken without waiting and released at once: another user asking for it in that moment
      // is refused, as by any short lock. Shared, which a file open only for reading may take:
      // what it looks for is another's exclusive lock.
      err = os.Lock(fd, start, length, LockMode::kShared);
      if (err == 0) {
        Unlock(os, fd, start, length);
      } else if (err == EAGAIN || err == EACCES) {
        held = true;
        err = 0;
      }
    }
    if (err == 0) return held;
    if (err == EINTR) continue;
    Raise(PosixError("lock", table, path, "cannot test a lock", err, ErrorKind::kLocked));
  }
}

void Unlock(Env& os, Handle fd, int64_t start, int64_t length) noexcept {
  // An unlock interrupted would leave the lock held until the file is closed.
  while (os.Unlock(fd, start, length) == EINTR) {
  }
}

namespace {

// The last separator of the system's paths in `path` (on Windows "\" and "/" alike).
size_t LastSeparator(const std::string& path) {
  for (size_t i = path.size(); i-- > 0;) {
    if (paths::IsSeparator(paths::kNativePathStyle, path[i])) return i;
  }
  return std::string::npos;
}

}  // namespace

std::string Directory(const std::string& path) {
  const size_t slash = LastSeparator(path);
  if (slash == std::string::npos) return path;
  // A root keeps its separator ("/", "C:\\").
  return paths::TrimSeparators(paths::kNativePathStyle, path.substr(0, slash + 1));
}

bool SameFile(const FileInfo& a, const FileInfo& b) { return a.id == b.id; }

namespace {

// The bytes read at once for a table's header: the descriptors of about 120 columns.
constexpr size_t kFirstHeaderRead = 4096;

}  // namespace

Layout ReadLayout(Env& os, Handle fd, const FileInfo& st, std::string_view operation,
                  const std::string& table, const std::string& path, TableCodePage& code_page) {
  Place where{operation, table, path, 0};
  uint64_t size = st.size;
  // Most headers fit in the first read; a longer one takes a second.
  const size_t first = std::min<uint64_t>(size, kFirstHeaderRead);
  std::string header(first, '\0');
  header.resize(ReadAt(os, fd, header.data(), header.size(), 0, operation, table, path));
  size_t keep = std::min<size_t>(header.size(), kHeaderSize + 1);
  if (header.size() >= kHeaderSize) {
    size_t length = std::min<uint64_t>(HeaderLength(header), size);
    if (length > header.size()) {
      header.resize(length);
      header.resize(ReadAt(os, fd, header.data(), length, 0, operation, table, path));
      keep = header.size();
    } else {
      keep = std::max(keep, length);
    }
  }
  header.resize(keep);
  if (header.size() >= kHeaderSize) {
    // Another user may have appended between the size taken and the header read: a record
    // reaches the file before the count does, so a size taken after the read covers every
    // record the count names.
    FileInfo now;
    if (CountedSize(header) > size && os.Stat(fd, &now) == 0 && now.size > size) {
      size = now.size;
    }
  }
  return ParseHeader(std::move(header), size, where, code_page);
}

namespace {

// The index files of other programs, kept beside the table under its name.
constexpr std::string_view kIndexExtensions[] = {".ntx", ".cdx", ".mdx", ".idx"};

}  // namespace

std::string BaseName(const std::string& path) {
  size_t slash = LastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ForeignIndex(const Dir& dir, const std::string& file, bool production_flag,
                         std::string_view operation, std::string_view table) {
  std::string base = file;
  size_t dot = base.find_last_of('.');
  if (dot != std::string::npos) base.resize(dot);
  std::vector<std::string> entries = dir.List(operation, table);
  std::vector<std::string> found;
  for (std::string_view extension : kIndexExtensions) {
    std::string asked = base + std::string(extension);
    std::vector<std::string> matches;
    for (const std::string& entry : entries) {
      if (EqualsIgnoreCase(entry, asked)) matches.push_back(entry);
    }
    std::string one =
        OneEntry([&](const std::string& entry, FileInfo* st) { return dir.Identity(entry, st); },
                 dir.path(), std::move(matches), asked, operation, table);
    if (!one.empty()) found.push_back(std::move(one));
  }
  std::sort(found.begin(), found.end());
  if (!found.empty()) {
    return "index file " + dir.PathOf(found.front()) +
           " is not kept up to date by this program, so the table is not written";
  }
  if (production_flag) {
    return dir.PathOf(file) +
           ": the header announces a production index, which this program does not keep up "
           "to date, so the table is not written";
  }
  return "";
}

}  // namespace fl::host::dbf
