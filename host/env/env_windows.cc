// The Windows Env. Names come in as UTF-8 and cross to the system as UTF-16 at every call; the
// system's codes come back as errno values (ErrnoOf). What it holds:
//   Names, errors    UTF-8 <-> UTF-16, GetLastError and NTSTATUS codes as errno values
//   Files            every open binary and shared for reading, writing and deleting, so that
//                    another user's handle never keeps a file from being renamed; opens
//                    relative to a directory handle (NtCreateFile), one part at a time beneath
//                    it, each part proved to be no link by where its handle leads
//   Transfers        ReadFile/WriteFile at explicit offsets; pipes that do not wait
//   Locks            LockFileEx/UnlockFileEx without waiting: a lock belongs to its handle
//   Directories      listings (FindFirstFileW), renames and the replace that closes what it
//                    must (MoveFileExW, written through)
//   Processes        this program started again as a worker with a pipe as its standard
//                    output, their ends, the console's interrupts
//   The rest         the clock, the loader, the console
#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>
#include <winternl.h>
// The system's macro would rename the Env's call.
#undef ReplaceFile

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "firma/host/env/env.h"

namespace fl::host {

namespace {

// ---- names and errors ----

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_MOD_NOT_FOUND:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_CANNOT_MAKE:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
      return EBUSY;
    case ERROR_LOCK_VIOLATION:
    case ERROR_LOCK_FAILED:
      return EAGAIN;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_NEGATIVE_SEEK:
      return EINVAL;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ENOTSUP;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_NO_UNICODE_TRANSLATION:
      return EILSEQ;
    case ERROR_OPERATION_ABORTED:
      return EINTR;
    default:
      return EIO;
  }
}

int LastErrno() { return ErrnoOf(::GetLastError()); }

// STATUS_NOT_A_DIRECTORY has no error of Win32 that says as much.
constexpr NTSTATUS kStatusNotADirectory = NTSTATUS(0xC0000103L);
constexpr NTSTATUS kStatusFileIsADirectory = NTSTATUS(0xC00000BAL);

int ErrnoOfStatus(NTSTATUS status) {
  if (status == kStatusNotADirectory) return ENOTDIR;
  if (status == kStatusFileIsADirectory) return EISDIR;
  return ErrnoOf(::RtlNtStatusToDosError(status));
}

// The UTF-16 of a UTF-8 name; EILSEQ where it is no UTF-8.
int Wide(std::string_view utf8, std::wstring* out) {
  out->clear();
  if (utf8.empty()) return 0;
  if (utf8.find('\0') != std::string_view::npos) return EINVAL;
  int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()),
                                nullptr, 0);
  if (n <= 0) return EILSEQ;
  out->resize(size_t(n));
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), out->data(),
                        n);
  return 0;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr,
                                nullptr);
  std::string out(size_t(std::max(n, 0)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// A relative name with the system's separator.
std::wstring Backslashed(std::wstring name) {
  std::replace(name.begin(), name.end(), L'/', L'\\');
  return name;
}

// Two names as Windows compares them: without regard to case, every letter included.
bool SameName(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Whether one part of a name is one entry of a directory: no separator of the system and no
// stream of a file ("name:stream") hidden in it.
bool OnePart(std::string_view part) { return part.find_first_of("\\:") == std::string_view::npos; }

// The "/"-separated parts of a relative name.
std::vector<std::string_view> Parts(std::string_view relative) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (true) {
    size_t j = relative.find('/', i);
    parts.push_back(relative.substr(i, j == std::string_view::npos ? j : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return parts;
}

HANDLE Native(Handle handle) { return reinterpret_cast<HANDLE>(intptr_t(handle)); }
Handle Ours(HANDLE handle) { return Handle(reinterpret_cast<intptr_t>(handle)); }

// The path a handle leads to now, as the system resolved it: "\\?\C:\..." or "\\?\UNC\...".
int FinalPath(HANDLE handle, std::wstring* path) {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    DWORD n = ::GetFinalPathNameByHandleW(handle, buffer.data(), DWORD(buffer.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return LastErrno();
    if (n < buffer.size()) {
      buffer.resize(n);
      *path = std::move(buffer);
      return 0;
    }
    buffer.resize(size_t(n) + 1);
  }
}

// A final path as a user writes it: without the "\\?\" the system puts before it.
std::wstring UserPath(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

// 100 ns since 1601 as nanoseconds since 1970.
int64_t UnixNanoseconds(LARGE_INTEGER time) {
  constexpr int64_t k1601To1970 = 116444736000000000LL;
  return (time.QuadPart - k1601To1970) * 100;
}

int Describe(HANDLE handle, bool link_not_followed, FileInfo* info) {
  BY_HANDLE_FILE_INFORMATION by{};
  if (!::GetFileInformationByHandle(handle, &by)) {
    // A pipe or a console has no such information.
    DWORD type = ::GetFileType(handle);
    if (type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR) {
      *info = FileInfo{};
      info->type = FileType::kOther;
      return 0;
    }
    return LastErrno();
  }
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return LastErrno();
  }
  FileInfo out;
  if (link_not_followed || (by.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    out.type = FileType::kLink;
  } else if ((by.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    out.type = FileType::kDirectory;
  } else if (::GetFileType(handle) == FILE_TYPE_DISK) {
    out.type = FileType::kFile;
  }
  out.size = (uint64_t(by.nFileSizeHigh) << 32) | by.nFileSizeLow;
  out.id = FileId{by.dwVolumeSerialNumber, (uint64_t(by.nFileIndexHigh) << 32) | by.nFileIndexLow};
  out.modified_ns = UnixNanoseconds(basic.LastWriteTime);
  out.changed_ns =
      UnixNanoseconds(basic.ChangeTime.QuadPart != 0 ? basic.ChangeTime : basic.LastWriteTime);
  *info = out;
  return 0;
}

// What is told of a link that leads nowhere.
FileInfo LinkInfo() {
  FileInfo info;
  info.type = FileType::kLink;
  return info;
}

// ---- opens ----

// What an open asks of the system.
struct Request {
  ACCESS_MASK access = 0;
  ULONG disposition = FILE_OPEN;
  ULONG options = 0;
};

Request RequestOf(const OpenOptions& o) {
  Request r;
  if (o.directory) {
    r.access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
    r.options = FILE_DIRECTORY_FILE;
  } else {
    switch (o.access) {
      case OpenOptions::Access::kRead:
        r.access = GENERIC_READ;
        break;
      case OpenOptions::Access::kWrite:
        r.access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
        break;
      case OpenOptions::Access::kReadWrite:
        r.access = GENERIC_READ | GENERIC_WRITE;
        break;
    }
  }
  switch (o.create) {
    case OpenOptions::Create::kExisting:
      r.disposition = o.truncate ? FILE_OVERWRITE : FILE_OPEN;
      break;
    case OpenOptions::Create::kIfMissing:
      r.disposition = o.truncate ? FILE_OVERWRITE_IF : FILE_OPEN_IF;
      break;
    case OpenOptions::Create::kNew:
      r.disposition = FILE_CREATE;
      break;
  }
  return r;
}

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// `name` relative to the directory `root` (the UTF-16 of one part or more, "\"-separated; empty
// for `root` itself), synchronous; without `follow`, the link of its last part is not followed
// where the system can open a link itself.
int OpenRelative(HANDLE root, const std::wstring& name, const Request& r, HANDLE* out,
                 bool follow = false) {
  if (name.size() * sizeof(wchar_t) > 0xFFFF) return ENAMETOOLONG;
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name.c_str());
  text.Length = USHORT(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = INVALID_HANDLE_VALUE;
  const ULONG options =
      r.options | FILE_SYNCHRONOUS_IO_NONALERT | (follow ? 0 : FILE_OPEN_REPARSE_POINT);
  NTSTATUS status =
      ::NtCreateFile(&handle, r.access | SYNCHRONIZE, &attributes, &io, nullptr,
                     FILE_ATTRIBUTE_NORMAL, kShareAll, r.disposition, options, nullptr, 0);
  if (status < 0) return ErrnoOfStatus(status);
  *out = handle;
  return 0;
}

// The attributes of the entry at `path` as its directory lists it: a link to a directory is
// seen as one there even where opening it follows it.
std::optional<DWORD> ListedAttributes(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find =
      ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return std::nullopt;
  ::FindClose(find);
  return data.dwFileAttributes;
}

bool ListedAsLink(const std::wstring& path) {
  std::optional<DWORD> attributes = ListedAttributes(path);
  return attributes && (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// 0 when the handle is what `expected` names: no reparse point (a symbolic link, a junction,
// where the system opens the link itself), and leading to `expected` itself rather than
// elsewhere (where the system follows the link even so). ELOOP otherwise.
int ProveNoLink(HANDLE handle, const std::wstring& expected, std::wstring* final_path) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    return LastErrno();
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return ELOOP;
  if (int err = FinalPath(handle, final_path); err != 0) return err;
  return SameName(*final_path, expected) ? 0 : ELOOP;
}

// Removes the file the handle has just made (it was opened with DELETE for this), as the one
// who made it.
void Unmake(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

// Opens the one part `part` of the directory `dir`, whose final path is `dir_path`, proved no
// link (ProveNoLink). A file is emptied only once it is proved, so that a link never empties
// what it leads to; one made through a link that leads nowhere (which some systems follow
// where they should not) is removed again. `*path` gets the final path of what was opened.
int OpenPart(HANDLE dir, const std::wstring& dir_path, const std::wstring& part, const Request& r,
             HANDLE* out, std::wstring* path) {
  const std::wstring expected = dir_path + L"\\" + part;
  Request first = r;
  first.access |= FILE_READ_ATTRIBUTES;
  bool truncate = false;
  if (r.disposition == FILE_OVERWRITE || r.disposition == FILE_OVERWRITE_IF) {
    first.disposition = r.disposition == FILE_OVERWRITE ? FILE_OPEN : FILE_OPEN_IF;
    truncate = true;
  }
  // A file is made only by an exclusive create, so that what the open made is known for sure
  // (a system that follows a link that leads nowhere may not say that it made its target).
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool created = false;
  auto make = [&] {
    Request making = first;
    making.disposition = FILE_CREATE;
    making.access |= DELETE;  // whoever makes a file may take it away again
    int made = OpenRelative(dir, part, making, &handle);
    created = made == 0;
    return made;
  };
  int err = 0;
  if (first.disposition == FILE_CREATE) {
    err = make();
  } else if (first.disposition == FILE_OPEN_IF) {
    Request existing = first;
    existing.disposition = FILE_OPEN;
    // Made or removed by another meanwhile: looked at again.
    for (int attempt = 0; attempt < 8; ++attempt) {
      err = OpenRelative(dir, part, existing, &handle);
      if (err != ENOENT) break;
      err = make();
      if (err != EEXIST) break;
    }
    // There and not there at once, again and again: a link that leads nowhere.
    if (err == EEXIST) err = ELOOP;
  } else {
    err = OpenRelative(dir, part, first, &handle);
  }
  if (err != 0) {
    // A link to a file asked for as a directory, or to nothing: the link is the answer.
    if ((err == ENOTDIR || err == ENOENT) && ListedAsLink(expected)) return ELOOP;
    return err;
  }
  std::wstring final_path;
  err = ProveNoLink(handle, expected, &final_path);
  if (err == 0 && truncate && !created) {
    FILE_END_OF_FILE_INFO end{};
    if (!::SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) {
      err = LastErrno();
    }
  }
  if (err == 0 && created) {
    // The handle that made it may delete it, which would keep every program that does not
    // share deletion from opening the file while it is held: the caller gets one of its own,
    // proved to be of the same file.
    HANDLE plain = INVALID_HANDLE_VALUE;
    Request existing = first;
    existing.disposition = FILE_OPEN;
    err = OpenRelative(dir, part, existing, &plain);
    std::wstring plain_path;
    BY_HANDLE_FILE_INFORMATION made{}, opened{};
    if (err == 0 && (err = ProveNoLink(plain, expected, &plain_path)) == 0 &&
        (!::GetFileInformationByHandle(handle, &made) ||
         !::GetFileInformationByHandle(plain, &opened) ||
         made.dwVolumeSerialNumber != opened.dwVolumeSerialNumber ||
         made.nFileIndexHigh != opened.nFileIndexHigh ||
         made.nFileIndexLow != opened.nFileIndexLow)) {
      err = EAGAIN;  // replaced meanwhile
    }
    if (err != 0 && plain != INVALID_HANDLE_VALUE) ::CloseHandle(plain);
    if (err == 0) {
      ::CloseHandle(handle);
      handle = plain;
      created = false;
    }
  }
  if (err != 0) {
    if (created) Unmake(handle);
    ::CloseHandle(handle);
    return err;
  }
  *out = handle;
  if (path != nullptr) *path = std::move(final_path);
  return 0;
}

// The directory and the last part of a path given whole: "C:\a\b" is "C:\a" and "b", "C:\b" is
// "C:\" and "b", "b" is "." and "b". No last part where the path ends at a separator, a drive
// or a share.
bool SplitLast(const std::wstring& path, std::wstring* parent, std::wstring* last) {
  const size_t cut = path.find_last_of(L"\\/");
  *last = cut == std::wstring::npos ? path : path.substr(cut + 1);
  if (last->empty() || *last == L"." || *last == L".." || last->find(L':') != std::wstring::npos) {
    return false;
  }
  if (cut == std::wstring::npos) {
    *parent = L".";
  } else {
    *parent = path.substr(0, cut);
    if (parent->empty() || parent->back() == L':') *parent += L"\\";
  }
  return true;
}

DWORD CreationOf(ULONG disposition) {
  switch (disposition) {
    case FILE_OPEN_IF:
      return OPEN_ALWAYS;
    case FILE_CREATE:
      return CREATE_NEW;
    case FILE_OVERWRITE:
      return TRUNCATE_EXISTING;
    case FILE_OVERWRITE_IF:
      return CREATE_ALWAYS;
    default:
      return OPEN_EXISTING;
  }
}

// A path given whole (Handle::kWorkingDirectory), every link on it followed.
int OpenFollowing(const std::wstring& path, const Request& r, HANDLE* out) {
  HANDLE handle =
      ::CreateFileW(path.c_str(), r.access, kShareAll, nullptr, CreationOf(r.disposition),
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastErrno();
  if ((r.options & FILE_DIRECTORY_FILE) != 0) {
    BY_HANDLE_FILE_INFORMATION by{};
    if (!::GetFileInformationByHandle(handle, &by) ||
        (by.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      ::CloseHandle(handle);
      return ENOTDIR;
    }
  }
  *out = handle;
  return 0;
}

// A path given whole, with `no_follow_last` its last part's link not followed: the directory it
// lies in is opened following its links, the last part as a part of it.
int OpenWhole(const std::wstring& path, const Request& r, bool no_follow_last, HANDLE* out) {
  std::wstring parent, last;
  if (!no_follow_last || !SplitLast(path, &parent, &last)) return OpenFollowing(path, r, out);
  HANDLE dir = INVALID_HANDLE_VALUE;
  int err = OpenFollowing(
      parent, Request{FILE_TRAVERSE | FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_DIRECTORY_FILE}, &dir);
  if (err != 0) return err;
  std::wstring dir_path;
  err = FinalPath(dir, &dir_path);
  if (err == 0) err = OpenPart(dir, dir_path, last, r, out, nullptr);
  ::CloseHandle(dir);
  return err;
}

// The flag the console's handler raises, and the event that wakes a wait for it.
std::atomic<bool> interrupted{false};
HANDLE interrupt_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      interrupted = true;
      ::SetEvent(interrupt_event);
      return TRUE;
    default:
      return FALSE;
  }
}

// The exit code a worker ended by Kill is given.
constexpr UINT kKilledExitCode = 0xC000013AU;  // as a console's Ctrl-C ends a process

// The words of an exit code that tells a crash (an NTSTATUS of an error), empty for any other.
std::string CrashName(DWORD code) {
  switch (code) {
    case 0xC0000005U:
      return "access violation";
    case 0xC00000FDU:
      return "stack overflow";
    case 0xC0000409U:
      return "abnormal end";
    case 0xC000001DU:
      return "illegal instruction";
    case 0xC0000094U:
      return "integer division by zero";
    case 0xC0000096U:
      return "privileged instruction";
    case 0xC0000374U:
      return "heap corruption";
    case kKilledExitCode:
      return "killed";
    default:
      return (code & 0xC0000000U) == 0xC0000000U ? "unhandled exception" : "";
  }
}

// Quotes one argument as the C runtime's parser of a command line reads it back.
void AppendArgument(std::wstring* line, const std::wstring& argument) {
  if (!line->empty()) line->push_back(L' ');
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line->append(argument);
    return;
  }
  line->push_back(L'"');
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line->append(backslashes * 2 + 1, L'\\');
    } else {
      line->append(backslashes, L'\\');
    }
    backslashes = 0;
    line->push_back(c);
  }
  line->append(backslashes * 2, L'\\');
  line->push_back(L'"');
}

class WindowsEnv final : public Env {
 public:
  // ---- files ----

  int OpenAt(Handle dir, std::string_view name, const OpenOptions& options, Handle* out) override {
    std::wstring wide;
    if (int err = Wide(name, &wide); err != 0) return err;
    HANDLE handle = INVALID_HANDLE_VALUE;
    int err = 0;
    if (dir == Handle::kWorkingDirectory) {
      err = OpenWhole(wide.empty() ? L"." : wide, RequestOf(options), true, &handle);
    } else if (wide.empty()) {
      err = OpenRelative(Native(dir), wide, RequestOf(options), &handle);
    } else {
      if (name == "." || name == ".." || name.find('/') != std::string_view::npos ||
          !OnePart(name)) {
        return EINVAL;
      }
      std::wstring dir_path;
      if ((err = FinalPath(Native(dir), &dir_path)) != 0) return err;
      err = OpenPart(Native(dir), dir_path, wide, RequestOf(options), &handle, nullptr);
    }
    if (err != 0) return err;
    *out = Ours(handle);
    return 0;
  }

  int OpenBeneath(Handle dir, std::string_view relative, const OpenOptions& options,
                  Handle* out) override {
    HANDLE root = Native(dir);
    HANDLE owned_root = INVALID_HANDLE_VALUE;
    if (dir == Handle::kWorkingDirectory) {
      if (int err = OpenWhole(L".", RequestOf(OpenOptions{.directory = true}), false, &owned_root);
          err != 0) {
        return err;
      }
      root = owned_root;
    }
    int err = Beneath(root, relative, options, out);
    if (owned_root != INVALID_HANDLE_VALUE) ::CloseHandle(owned_root);
    return err;
  }

  int OpenPath(std::string_view path, const OpenOptions& options, Handle* out) override {
    std::wstring wide;
    if (int err = Wide(path, &wide); err != 0) return err;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (int err = OpenWhole(wide.empty() ? L"." : wide, RequestOf(options), false, &handle);
        err != 0) {
      return err;
    }
    *out = Ours(handle);
    return 0;
  }

  int Close(Handle handle) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      not_waiting_.erase(Native(handle));
    }
    return ::CloseHandle(Native(handle)) ? 0 : LastErrno();
  }

  int MakeBlocking(Handle handle) override {
    std::lock_guard<std::mutex> lock(mutex_);
    not_waiting_.erase(Native(handle));
    return 0;
  }

  int ReadAt(Handle file, void* buffer, size_t size, int64_t offset, size_t* done) override {
    if (offset < 0) return EINVAL;
    OVERLAPPED at = At(offset);
    DWORD n = 0;
    if (!::ReadFile(Native(file), buffer, Chunk(size), &n, &at)) {
      DWORD error = ::GetLastError();
      if (error != ERROR_HANDLE_EOF) return ErrnoOf(error);
      n = 0;
    }
    *done = n;
    return 0;
  }

  int WriteAt(Handle file, const void* buffer, size_t size, int64_t offset, size_t* done) override {
    if (offset < 0) return EINVAL;
    OVERLAPPED at = At(offset);
    DWORD n = 0;
    if (!::WriteFile(Native(file), buffer, Chunk(size), &n, &at)) return LastErrno();
    *done = n;
    return 0;
  }

  int Read(Handle file, void* buffer, size_t size, size_t* done) override {
    HANDLE h = Native(file);
    DWORD want = Chunk(size);
    if (NotWaiting(h)) {
      DWORD available = 0;
      if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) {
        DWORD error = ::GetLastError();
        if (error != ERROR_BROKEN_PIPE) return ErrnoOf(error);
        *done = 0;  // its writer is gone: the end
        return 0;
      }
      if (available == 0) return EAGAIN;
      want = std::min(want, available);
    }
    DWORD n = 0;
    if (!::ReadFile(h, buffer, want, &n, nullptr)) {
      DWORD error = ::GetLastError();
      if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) return ErrnoOf(error);
      n = 0;
    }
    *done = n;
    return 0;
  }

  int Write(Handle file, const void* buffer, size_t size, size_t* done) override {
    DWORD n = 0;
    if (!::WriteFile(Native(file), buffer, Chunk(size), &n, nullptr)) return LastErrno();
    *done = n;
    return 0;
  }

  int Sync(Handle handle) override {
    HANDLE h = Native(handle);
    if (::FlushFileBuffers(h)) return 0;
    DWORD error = ::GetLastError();
    if (error != ERROR_ACCESS_DENIED) return ErrnoOf(error);
    // A directory is flushed through a handle that may write it: its entries, as the file
    // system keeps them, go to the disk. Where the directory cannot be opened so (a share that
    // does not let this user write it), its entries were written as each rename was, through.
    BY_HANDLE_FILE_INFORMATION by{};
    if (!::GetFileInformationByHandle(h, &by) ||
        (by.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return ErrnoOf(error);
    }
    HANDLE writable =
        ::ReOpenFile(h, GENERIC_READ | GENERIC_WRITE, kShareAll, FILE_FLAG_BACKUP_SEMANTICS);
    if (writable == INVALID_HANDLE_VALUE) {
      return ::GetLastError() == ERROR_ACCESS_DENIED ? 0 : LastErrno();
    }
    int err = ::FlushFileBuffers(writable) ? 0 : LastErrno();
    ::CloseHandle(writable);
    return err;
  }

  int SyncData(Handle file) override { return ::FlushFileBuffers(Native(file)) ? 0 : LastErrno(); }

  int Stat(Handle handle, FileInfo* info) override { return Describe(Native(handle), false, info); }

  int StatAt(Handle dir, std::string_view relative, bool follow_link, FileInfo* info) override {
    std::wstring wide;
    if (int err = Wide(relative, &wide); err != 0) return err;
    const Request look{FILE_READ_ATTRIBUTES, FILE_OPEN, 0};
    HANDLE handle = INVALID_HANDLE_VALUE;
    Parent parent;
    if (follow_link || !OpenParent(dir, wide, &parent)) {
      int err = parent.error;
      if (err == 0) {
        err = dir == Handle::kWorkingDirectory
                  ? OpenFollowing(wide.empty() ? L"." : wide, look, &handle)
                  : OpenRelative(Native(dir), Backslashed(wide), look, &handle, true);
      }
      if (err != 0) return err;
      err = Describe(handle, false, info);
      ::CloseHandle(handle);
      return err;
    }
    // The last part's link, not followed, proved by where its handle leads.
    int err = OpenPart(parent.handle, parent.path, parent.last, look, &handle, nullptr);
    bool link = false;
    if (err == ELOOP) {
      link = true;
      err = OpenRelative(parent.handle, parent.last, look, &handle, true);
      if (err != 0) {
        // A link that leads nowhere is still a link.
        *info = LinkInfo();
        return 0;
      }
    }
    if (err != 0) return err;
    err = Describe(handle, link, info);
    ::CloseHandle(handle);
    return err;
  }

  // The system keeps no permission bits nor owners of these kinds.
  int SetMode(Handle, uint32_t) override { return 0; }
  int SetOwner(Handle, int64_t, int64_t) override { return 0; }

  // ---- byte-range locks ----

  int Lock(Handle file, int64_t start, int64_t length, LockMode mode) override {
    if (start < 0 || length <= 0) return EINVAL;
    OVERLAPPED at = At(start);
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY;
    if (mode == LockMode::kExclusive) flags |= LOCKFILE_EXCLUSIVE_LOCK;
    if (::LockFileEx(Native(file), flags, 0, DWORD(uint64_t(length)), DWORD(uint64_t(length) >> 32),
                     &at)) {
      return 0;
    }
    return LastErrno();
  }

  int Unlock(Handle file, int64_t start, int64_t length) override {
    if (start < 0 || length <= 0) return EINVAL;
    OVERLAPPED at = At(start);
    if (::UnlockFileEx(Native(file), 0, DWORD(uint64_t(length)), DWORD(uint64_t(length) >> 32),
                       &at)) {
      return 0;
    }
    DWORD error = ::GetLastError();
    // Not a range held as one: two locks are released by a call each, and a release of what is
    // not held says so here, where other systems change nothing silently.
    return error == ERROR_NOT_LOCKED ? ENOLCK : ErrnoOf(error);
  }

  bool CanTestLocks() const override { return false; }
  int TestLock(Handle, int64_t, int64_t, bool*) override { return ENOTSUP; }

  // ---- directories ----

  int List(Handle dir, std::vector<std::string>* names) override {
    std::wstring path;
    if (dir == Handle::kWorkingDirectory) {
      path = L".";
    } else if (int err = FinalPath(Native(dir), &path); err != 0) {
      return err;
    }
    path += L"\\*";
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      DWORD error = ::GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES ? 0 : ErrnoOf(error);
    }
    int err = 0;
    do {
      std::wstring_view name(data.cFileName);
      if (name != L"." && name != L"..") names->push_back(Narrow(name));
    } while (::FindNextFileW(find, &data));
    if (DWORD error = ::GetLastError(); error != ERROR_NO_MORE_FILES) err = ErrnoOf(error);
    ::FindClose(find);
    return err;
  }

  int MakeDirectory(Handle dir, std::string_view name, uint32_t) override {
    std::wstring wide;
    if (int err = Wide(name, &wide); err != 0) return err;
    if (dir == Handle::kWorkingDirectory) {
      return ::CreateDirectoryW(wide.c_str(), nullptr) ? 0 : LastErrno();
    }
    HANDLE made = INVALID_HANDLE_VALUE;
    if (int err =
            OpenRelative(Native(dir), Backslashed(wide),
                         Request{FILE_LIST_DIRECTORY, FILE_CREATE, FILE_DIRECTORY_FILE}, &made);
        err != 0) {
      return err;
    }
    ::CloseHandle(made);
    return 0;
  }

  int Rename(Handle from_dir, std::string_view from, Handle to_dir, std::string_view to,
             bool replace) override {
    std::wstring source, target;
    if (int err = PathIn(from_dir, from, &source); err != 0) return err;
    if (int err = PathIn(to_dir, to, &target); err != 0) return err;
    DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (::MoveFileExW(source.c_str(), target.c_str(), flags)) return 0;
    DWORD error = ::GetLastError();
    // Asked not to replace, an existing target is EEXIST whatever the system calls it.
    if (!replace && error == ERROR_ACCESS_DENIED && ListedAttributes(target)) return EEXIST;
    return ErrnoOf(error);
  }

  // Windows renames over a file only when nobody has it open, even a handle that lets it be
  // deleted; so the caller's handle is closed first, its locks with it, and the rename
  // follows at once. The rename replaces the name in one step of the file system, written
  // through: a crash leaves the old file or the new one whole. (ReplaceFileW would work with
  // the handle open, but moves the old file to a name of its own choosing first: a crash
  // between its two steps leaves neither under the target's name.) A replace refused because
  // another user opened the old file meanwhile is not tried again: that user may be writing
  // it, and whatever it writes must not be lost under the new file.
  int ReplaceFile(Handle dir, std::string_view replacement, std::string_view target,
                  Handle* held) override {
    std::wstring source, destination;
    if (int err = PathIn(dir, replacement, &source); err != 0) return err;
    if (int err = PathIn(dir, target, &destination); err != 0) return err;
    if (held != nullptr && *held != Handle::kNone) {
      (void)Close(*held);
      *held = Handle::kNone;
    }
    if (::MoveFileExW(source.c_str(), destination.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return 0;
    }
    return LastErrno();
  }

  int Remove(Handle dir, std::string_view name, bool directory) override {
    std::wstring path;
    if (int err = PathIn(dir, name, &path); err != 0) return err;
    if (directory) return ::RemoveDirectoryW(path.c_str()) ? 0 : LastErrno();
    if (::DeleteFileW(path.c_str())) return 0;
    DWORD error = ::GetLastError();
    // A directory named as a file, as unlink tells it.
    if (error == ERROR_ACCESS_DENIED) {
      std::optional<DWORD> attributes = ListedAttributes(path);
      if (attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
          (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return EISDIR;
      }
    }
    return ErrnoOf(error);
  }

  std::string TemporaryDirectory() override {
    wchar_t buffer[MAX_PATH + 2];
    DWORD n = ::GetTempPathW(DWORD(std::size(buffer)), buffer);
    if (n == 0 || n > std::size(buffer)) return ".";
    std::wstring path(buffer, n);
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return Narrow(path);
  }

  int MakeTemporaryDirectory(std::string_view parent, std::string_view prefix,
                             std::string* path) override {
    // Only the running user, and the system, may enter it; nothing is inherited from the
    // parent's permissions.
    std::wstring descriptor_text;
    if (int err = OwnerOnly(&descriptor_text); err != 0) return err;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            descriptor_text.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
      return LastErrno();
    }
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    std::string base(parent);
    if (!base.empty() && base.back() != '/' && base.back() != '\\') base += '\\';
    base += prefix;
    std::random_device random;
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
      char suffix[9];
      std::snprintf(suffix, sizeof suffix, "%08x", unsigned(random()));
      std::wstring wide;
      if ((err = Wide(base + suffix, &wide)) != 0) break;
      if (::CreateDirectoryW(wide.c_str(), &security)) {
        *path = base + suffix;
        err = 0;
      } else {
        err = LastErrno();
      }
    }
    ::LocalFree(descriptor);
    return err;
  }

  // ---- paths ----

  int ReadLink(Handle dir, std::string_view relative, std::string* target) override {
    std::wstring wide;
    if (int err = Wide(relative, &wide); err != 0) return err;
    Parent parent;
    if (!OpenParent(dir, wide, &parent)) return parent.error != 0 ? parent.error : EINVAL;
    // What the link leads to, as the system resolves it: an absolute path.
    HANDLE handle = INVALID_HANDLE_VALUE;
    int err = OpenRelative(parent.handle, parent.last, Request{FILE_READ_ATTRIBUTES, FILE_OPEN, 0},
                           &handle, true);
    if (err != 0) return err;
    std::wstring final_path;
    err = FinalPath(handle, &final_path);
    ::CloseHandle(handle);
    if (err != 0) return err;
    const std::wstring expected = parent.path + L"\\" + parent.last;
    if (SameName(final_path, expected) && !ListedAsLink(expected)) return EINVAL;
    *target = Narrow(UserPath(final_path));
    return 0;
  }

  int Canonical(std::string_view path, std::string* canonical) override {
    std::wstring wide;
    if (int err = Wide(path, &wide); err != 0) return err;
    HANDLE handle =
        ::CreateFileW(wide.empty() ? L"." : wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastErrno();
    std::wstring final_path;
    int err = FinalPath(handle, &final_path);
    ::CloseHandle(handle);
    if (err != 0) return err;
    *canonical = Narrow(UserPath(final_path));
    return 0;
  }

  int ProgramPath(std::string* path) override {
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
      DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
      if (n == 0) return LastErrno();
      if (n < buffer.size()) {
        buffer.resize(n);
        *path = Narrow(buffer);
        return 0;
      }
      buffer.resize(buffer.size() * 2);
    }
  }

  // ---- processes ----

  int64_t ProcessId() override { return int64_t(::GetCurrentProcessId()); }

  bool ProcessExists(int64_t id) override {
    HANDLE process =
        ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(id));
    if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
    bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return !ended;
  }

  int StartWorker(const WorkerStart& start, WorkerProcess* out) override {
    // This program, again, with the worker's arguments: the system copies no process.
    if (start.arguments.empty()) return ENOTSUP;
    std::string program;
    if (int err = ProgramPath(&program); err != 0) return err;
    std::wstring wide_program;
    if (int err = Wide(program, &wide_program); err != 0) return err;
    std::wstring line;
    AppendArgument(&line, wide_program);
    for (const std::string& argument : start.arguments) {
      std::wstring wide;
      if (int err = Wide(argument, &wide); err != 0) return err;
      AppendArgument(&line, wide);
    }
    std::fflush(stdout);
    std::fflush(stderr);

    // One start at a time: the writing end is inheritable only while its worker is made, so
    // no other worker gets a copy of it that would keep its pipe from ending.
    std::lock_guard<std::mutex> start_lock(start_mutex_);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = INVALID_HANDLE_VALUE, write_end = INVALID_HANDLE_VALUE;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 1 << 16)) return LastErrno();
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    BOOL made = ::CreateProcessW(wide_program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                 nullptr, nullptr, &startup, &process);
    int err = made ? 0 : LastErrno();
    ::CloseHandle(write_end);
    if (!made) {
      ::CloseHandle(read_end);
      return err;
    }
    ::CloseHandle(process.hThread);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      workers_[int64_t(process.dwProcessId)] = process.hProcess;
      not_waiting_.insert(read_end);
      pipe_workers_[read_end] = process.hProcess;
    }
    *out = WorkerProcess{int64_t(process.dwProcessId), Ours(read_end)};
    return 0;
  }

  int WaitForOutput(const std::vector<Handle>& pipes, std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // An anonymous pipe signals nothing to wait on: its worker's end and the interrupt do, and
    // the pipes are looked at between waits that grow from a millisecond.
    std::vector<HANDLE> events{interrupt_event};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Handle pipe : pipes) {
        auto found = pipe_workers_.find(Native(pipe));
        if (found != pipe_workers_.end()) events.push_back(found->second);
      }
    }
    std::chrono::milliseconds pause(1);
    while (true) {
      for (Handle pipe : pipes) {
        DWORD available = 0;
        if (!::PeekNamedPipe(Native(pipe), nullptr, 0, nullptr, &available, nullptr) ||
            available > 0) {
          return 0;  // something to read, or its end
        }
      }
      if (interrupted) return 0;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return 0;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      const DWORD wait = DWORD(std::clamp<int64_t>(std::min(pause, left).count(), 1, 1000));
      DWORD woken = ::WaitForMultipleObjects(DWORD(std::min<size_t>(events.size(), 64)),
                                             events.data(), FALSE, wait);
      // A worker that ended has written all it will: its pipe tells at the next look. One that
      // ended earlier keeps its process signalled, so the waits go on by the pause alone.
      if (woken != WAIT_TIMEOUT && woken != WAIT_OBJECT_0) ::Sleep(DWORD(pause.count()));
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
  }

  int WaitProcess(int64_t id, std::chrono::milliseconds timeout,
                  std::optional<ProcessEnd>* end) override {
    HANDLE process = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = workers_.find(id);
      if (found == workers_.end()) return ECHILD;
      process = found->second;
    }
    const DWORD wait = timeout == std::chrono::milliseconds::max()
                           ? INFINITE
                           : DWORD(std::clamp<int64_t>(timeout.count(), 0, INFINITE - 1));
    DWORD woken = ::WaitForSingleObject(process, wait);
    if (woken == WAIT_TIMEOUT) {
      *end = std::nullopt;
      return 0;
    }
    if (woken != WAIT_OBJECT_0) return LastErrno();
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) return LastErrno();
    ProcessEnd e;
    std::string crash = CrashName(code);
    if (!crash.empty()) {
      e.signalled = true;
      e.signal_name = std::move(crash);
    }
    e.code = int(code);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      workers_.erase(id);
      for (auto it = pipe_workers_.begin(); it != pipe_workers_.end();) {
        it = it->second == process ? pipe_workers_.erase(it) : std::next(it);
      }
    }
    ::CloseHandle(process);
    *end = std::move(e);
    return 0;
  }

  int Kill(int64_t id) override {
    HANDLE process = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = workers_.find(id);
      if (found == workers_.end()) return ESRCH;
      process = found->second;
    }
    if (::TerminateProcess(process, kKilledExitCode)) return 0;
    // Ended already: nothing to kill.
    return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0 ? 0 : LastErrno();
  }

  void BeginInterrupts() override {
    interrupted = false;
    ::ResetEvent(interrupt_event);
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  }
  void EndInterrupts() override { ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE); }
  bool Interrupted() override { return interrupted; }

  // ---- the clock ----

  std::chrono::system_clock::time_point Now() override {
    FILETIME now;
    ::GetSystemTimePreciseAsFileTime(&now);
    LARGE_INTEGER t;
    t.LowPart = now.dwLowDateTime;
    t.HighPart = LONG(now.dwHighDateTime);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(UnixNanoseconds(t))));
  }
  // The standard library's steady clock is QueryPerformanceCounter here.
  std::chrono::steady_clock::time_point Monotonic() override {
    return std::chrono::steady_clock::now();
  }
  void Sleep(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }

  // ---- the dynamic loader ----

  int LoadModule(std::string_view path, Module* out, std::string* why) override {
    std::wstring wide;
    if (int err = Wide(path, &wide); err != 0) {
      *why = "the module's path is no UTF-8";
      return err;
    }
    if (::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
      int err = LastErrno();
      *why = Words(::GetLastError());
      return err == ENOENT ? ENOENT : err;
    }
    // The libraries the module needs are looked for beside it first.
    HMODULE module = ::LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
      *why = Words(::GetLastError());
      return EIO;
    }
    *out = Module(reinterpret_cast<intptr_t>(module));
    return 0;
  }

  void* FindSymbol(Module module, std::string_view name, std::string* why) override {
    FARPROC symbol =
        ::GetProcAddress(reinterpret_cast<HMODULE>(intptr_t(module)), std::string(name).c_str());
    if (symbol == nullptr) *why = Words(::GetLastError());
    return reinterpret_cast<void*>(symbol);
  }

  // ---- the terminal ----

  Handle Standard(StandardStream stream) override {
    return Ours(::GetStdHandle(stream == StandardStream::kInput    ? STD_INPUT_HANDLE
                               : stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE
                                                                   : STD_ERROR_HANDLE));
  }

  bool IsTerminal(StandardStream stream) override {
    HANDLE h = Native(Standard(stream));
    DWORD mode = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) == FILE_TYPE_CHAR &&
           ::GetConsoleMode(h, &mode);
  }

  std::optional<int> TerminalWidth() override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!IsTerminal(StandardStream::kOutput) ||
        !::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
      return std::nullopt;
    }
    int width = info.srWindow.Right - info.srWindow.Left + 1;
    return width > 0 ? std::optional<int>(width) : std::nullopt;
  }

 private:
  static OVERLAPPED At(int64_t offset) {
    OVERLAPPED at{};
    at.Offset = DWORD(uint64_t(offset));
    at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
    return at;
  }
  // One transfer moves at most this much; the callers ask again for the rest.
  static DWORD Chunk(size_t size) { return DWORD(std::min<size_t>(size, size_t(1) << 30)); }

  // The loader's or the system's words for an error, on one line.
  static std::string Words(DWORD error) {
    wchar_t* text = nullptr;
    DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string words = n > 0 ? Narrow(std::wstring_view(text, n)) : "";
    if (text != nullptr) ::LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                              words.back() == '.')) {
      words.pop_back();
    }
    return words.empty() ? "error " + std::to_string(error) : words;
  }

  // A security descriptor, as text, that lets only the running user and the system in.
  static int OwnerOnly(std::wstring* text) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return LastErrno();
    std::vector<char> buffer(256);
    DWORD size = 0;
    BOOL got = ::GetTokenInformation(token, TokenUser, buffer.data(), DWORD(buffer.size()), &size);
    if (!got && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      buffer.resize(size);
      got = ::GetTokenInformation(token, TokenUser, buffer.data(), DWORD(buffer.size()), &size);
    }
    int err = got ? 0 : LastErrno();
    ::CloseHandle(token);
    if (err != 0) return err;
    wchar_t* sid = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      return LastErrno();
    }
    *text = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")(A;OICI;FA;;;SY)";
    ::LocalFree(sid);
    return 0;
  }

  // The directory a name lies in, open, with its final path, and the name's last part.
  struct Parent {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool owned = false;
    std::wstring path;
    std::wstring last;
    int error = 0;
    Parent() = default;
    Parent(const Parent&) = delete;
    Parent& operator=(const Parent&) = delete;
    ~Parent() {
      if (owned) ::CloseHandle(handle);
    }
  };

  // Opens the directory that `wide` (a path of the system, or a name beneath `dir`) lies in,
  // following every link on the way. False, with `error` set or not, where the name has no last
  // part of its own (it is `dir` itself, a drive, a share).
  static bool OpenParent(Handle dir, const std::wstring& wide, Parent* parent) {
    const Request pass{FILE_TRAVERSE | FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_DIRECTORY_FILE};
    std::wstring above;
    if (dir == Handle::kWorkingDirectory) {
      if (!SplitLast(wide, &above, &parent->last)) return false;
      parent->error = OpenFollowing(above, pass, &parent->handle);
    } else {
      if (wide.empty()) return false;
      const size_t cut = wide.rfind(L'/');
      parent->last = cut == std::wstring::npos ? wide : wide.substr(cut + 1);
      if (parent->last.empty() || parent->last.find_first_of(L"\\:") != std::wstring::npos) {
        parent->error = EINVAL;
        return false;
      }
      parent->error = OpenRelative(
          Native(dir), cut == std::wstring::npos ? L"" : Backslashed(wide.substr(0, cut)), pass,
          &parent->handle, true);
    }
    if (parent->error != 0) return false;
    parent->owned = true;
    parent->error = FinalPath(parent->handle, &parent->path);
    return parent->error == 0;
  }

  // The path of `name` in the directory `dir` (any path of the system in the working
  // directory), for the calls that take paths.
  static int PathIn(Handle dir, std::string_view name, std::wstring* path) {
    std::wstring wide;
    if (int err = Wide(name, &wide); err != 0) return err;
    if (dir == Handle::kWorkingDirectory) {
      *path = wide.empty() ? L"." : wide;
      return 0;
    }
    if (int err = FinalPath(Native(dir), path); err != 0) return err;
    if (!wide.empty()) *path += L"\\" + Backslashed(wide);
    return 0;
  }

  // `relative` beneath `root`: each part opened relative to the one before and proved no link,
  // ".." and empty parts refused.
  int Beneath(HANDLE root, std::string_view relative, const OpenOptions& options, Handle* out) {
    const Request want = RequestOf(options);
    if (relative.empty()) {
      HANDLE handle = INVALID_HANDLE_VALUE;
      if (int err = OpenRelative(root, L"", want, &handle); err != 0) return err;
      *out = Ours(handle);
      return 0;
    }
    std::vector<std::string_view> parts = Parts(relative);
    for (std::string_view part : parts) {
      if (part == ".." || part == "." || part.empty()) return EXDEV;
      if (!OnePart(part)) return EINVAL;
    }
    std::wstring path;
    if (int err = FinalPath(root, &path); err != 0) return err;
    HANDLE dir = root;
    HANDLE held = INVALID_HANDLE_VALUE;
    auto release = [&] {
      if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
      held = INVALID_HANDLE_VALUE;
    };
    const Request pass{FILE_TRAVERSE | FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_DIRECTORY_FILE};
    for (size_t i = 0; i < parts.size(); ++i) {
      std::wstring part;
      int err = Wide(parts[i], &part);
      const bool last = i + 1 == parts.size();
      HANDLE next = INVALID_HANDLE_VALUE;
      std::wstring next_path;
      if (err == 0) err = OpenPart(dir, path, part, last ? want : pass, &next, &next_path);
      release();
      if (err != 0) return err;
      if (last) {
        *out = Ours(next);
        return 0;
      }
      held = next;
      dir = next;
      path = std::move(next_path);
    }
    return EINVAL;  // not reached: there is a last part
  }

  bool NotWaiting(HANDLE handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return not_waiting_.count(handle) != 0;
  }

  std::mutex mutex_;
  std::set<HANDLE> not_waiting_;
  std::map<int64_t, HANDLE> workers_;
  std::map<HANDLE, HANDLE> pipe_workers_;
  std::mutex start_mutex_;
};

}  // namespace

Env& Env::Default() {
  static WindowsEnv env;
  return env;
}

}  // namespace fl::host
