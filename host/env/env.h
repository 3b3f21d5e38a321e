// The operating system as the stores, the real host and the command see it: every file, lock,
// directory, path, process, clock, loader and terminal call they make goes through an Env.
// A platform is one implementation of it (env_posix.cc); extra behaviour is a wrapper over
// another Env (EnvWrapper: names in code page 852, a test's faults, a test's power loss).
//
// Conventions of every call:
// - A call that can fail returns 0 or an errno value (<cerrno>), on every platform: an
//   implementation translates its system's codes into them (ENOENT, ENOTDIR, EEXIST, EACCES,
//   EAGAIN, EINTR, EIO, ENOSPC, ELOOP, EXDEV, ENXIO, ...). Outputs are written only on success.
//   A call never raises; the caller decides what a failure means where it knows.
// - EINTR is returned as it comes: the caller asks again where that is safe.
// - Names are the system's narrow names: the bytes on POSIX, UTF-8 where the system's names are
//   UTF-16. Paths beneath a directory handle use "/" and never "." or ".." parts.
// - A Handle is an open file or directory of this Env; the caller owns it until it gives it to
//   Close (OwnedHandle does). Every lock taken through a handle goes when it is closed.
// - Handle::kWorkingDirectory as a directory means the process's working directory: the name
//   may then be any path of the system, absolute or relative, and its links are followed as the
//   system follows them (except a last part the call says it does not follow).
//
// Thread safety: an Env is used by every thread at once; its calls keep no state between calls
// but what the system keeps.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fl::host {

// An open file, directory or pipe: a descriptor on POSIX, a HANDLE elsewhere. Opaque to the
// callers.
enum class Handle : intptr_t {
  kNone = -1,
  kWorkingDirectory = -100,
};

// What a file is, as the system tells it.
enum class FileType { kFile, kDirectory, kLink, kOther };

// The identity of a file: equal for two names or handles of one file, and only then. Opaque:
// st_dev and st_ino on POSIX, the volume's serial and the file's index on Windows.
struct FileId {
  uint64_t volume = 0;
  uint64_t file = 0;
  friend auto operator<=>(const FileId&, const FileId&) = default;
};

struct FileInfo {
  FileType type = FileType::kOther;
  uint64_t size = 0;
  FileId id;
  // The last change of the data, and of the entry itself (its names, mode or owner; the last
  // write where the system keeps no such time), in nanoseconds since 1970.
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  // The permission bits with set-id and sticky (07777) where the system has them, else 0.
  uint32_t mode = 0;
  // The owner and group, -1 where the system has none.
  int64_t owner = -1;
  int64_t group = -1;
};

struct OpenOptions {
  enum class Access { kRead, kWrite, kReadWrite };
  enum class Create {
    kExisting,   // ENOENT when it is not there
    kIfMissing,  // the file is created when it is not there
    kNew,        // EEXIST when it is there
  };
  Access access = Access::kRead;
  Create create = Create::kExisting;
  // Emptied when opened.
  bool truncate = false;
  // It must be a directory (ENOTDIR); its handle serves to open, examine, list and sync what
  // lies in it.
  bool directory = false;
  // A directory that may be passed but not listed is opened all the same, for what lies beneath
  // it; its handle cannot list it (and where the system has no such open, this changes nothing).
  bool pass_only = false;
  // A FIFO or a device never keeps the open waiting (O_NONBLOCK); once the file proves a
  // regular one, MakeBlocking makes its reads and writes wait again. No effect where opens never
  // wait.
  bool no_wait = false;
  // The permission bits of a file or directory created, before the umask, where the system has
  // them.
  uint32_t mode = 0666;
};

enum class LockMode { kShared, kExclusive };

// How a worker process ended.
struct ProcessEnd {
  bool signalled = false;  // killed by a signal (`code` its number), else exited with `code`
  int code = 0;
  std::string signal_name;  // the system's name of the signal, empty where it has none
};

// A worker process: its id and the reading end of the pipe it writes its result into.
struct WorkerProcess {
  int64_t id = -1;
  Handle output = Handle::kNone;
};

// What a worker runs. A platform that copies a process (fork) runs `run` in the copy, given the
// writing end of the pipe, and ends the copy with the status it returns (1 when it throws),
// running nothing of the parent's (buffered output, exit handlers). A platform that cannot starts
// this program again with `arguments` (those after the program's name) and the pipe as its standard
// output.
struct WorkerStart {
  std::function<int(Handle output)> run;
  std::vector<std::string> arguments;
};

// A module loaded by the dynamic loader.
enum class Module : intptr_t { kNone = 0 };

enum class StandardStream { kInput, kOutput, kError };

class Env {
 public:
  Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  virtual ~Env() = default;

  // The running system's Env, speaking its narrow names. Lives as long as the process.
  static Env& Default();

  // ---- files ----

  // Opens `name` in the directory `dir`: one part, whose link is not followed (ELOOP), or with
  // kWorkingDirectory any path whose last part is not followed. `*out` gets the handle.
  virtual int OpenAt(Handle dir, std::string_view name, const OpenOptions& options,
                     Handle* out) = 0;
  // Opens `relative` ("/"-separated parts; "" for `dir` itself) beneath the directory `dir`,
  // never through a symbolic link (ELOOP, also for a directory asked for whose last part is a
  // link) and never out of `dir` (EXDEV), whatever another user changes meanwhile.
  virtual int OpenBeneath(Handle dir, std::string_view relative, const OpenOptions& options,
                          Handle* out) = 0;
  // Opens a path as the user gave it, every link on it followed (a data set's root, a
  // database's directory).
  virtual int OpenPath(std::string_view path, const OpenOptions& options, Handle* out) = 0;
  // Closes the handle, which is gone whatever the result.
  virtual int Close(Handle handle) = 0;
  // Makes reads and writes of a handle opened with `no_wait` wait again.
  virtual int MakeBlocking(Handle handle) = 0;

  // One transfer at `offset`: `*done` gets the bytes moved, which may be fewer than asked (0
  // reading at the end of the file). The position of the handle is not used.
  virtual int ReadAt(Handle file, void* buffer, size_t size, int64_t offset, size_t* done) = 0;
  virtual int WriteAt(Handle file, const void* buffer, size_t size, int64_t offset,
                      size_t* done) = 0;
  // One transfer at the handle's position (a pipe, standard output). Reading a pipe that has
  // nothing yet gives EAGAIN where the handle does not wait, 0 bytes at its end.
  virtual int Read(Handle file, void* buffer, size_t size, size_t* done) = 0;
  virtual int Write(Handle file, const void* buffer, size_t size, size_t* done) = 0;

  // On the disk: the data and everything about the file (of a directory: its entries).
  virtual int Sync(Handle handle) = 0;
  // On the disk: the data and what reading it back needs (the size), not the times.
  virtual int SyncData(Handle file) = 0;

  virtual int Stat(Handle handle, FileInfo* info) = 0;
  // The entry `relative` beneath `dir` ("" for `dir`), its last part's link followed or not;
  // nothing is opened where the system can tell without.
  virtual int StatAt(Handle dir, std::string_view relative, bool follow_link, FileInfo* info) = 0;
  // The permission bits (07777) and the owner and group (-1 leaves one as it is); 0 doing
  // nothing where the system has none.
  virtual int SetMode(Handle handle, uint32_t mode) = 0;
  virtual int SetOwner(Handle handle, int64_t owner, int64_t group) = 0;

  // ---- byte-range locks ----
  //
  // A lock belongs to the handle (the open file), not to the process: two handles of one
  // process exclude each other as two processes do, and closing one handle drops its own locks
  // only. A lock is taken without waiting; a range is released as it was taken, one call for
  // each (some systems cannot release two locks in one call).

  // 0 when granted; EAGAIN (or EACCES) when another handle holds a conflicting lock.
  virtual int Lock(Handle file, int64_t start, int64_t length, LockMode mode) = 0;
  virtual int Unlock(Handle file, int64_t start, int64_t length) = 0;
  // Whether TestLock can tell without taking anything. Where it cannot (Windows), a caller that
  // must not wait takes the lock with Lock and releases it, which may refuse another user's
  // lock for that moment.
  virtual bool CanTestLocks() const = 0;
  // `*held` whether another handle holds a lock on part of the range (exclusive or shared);
  // takes nothing. ENOTSUP where CanTestLocks is false.
  virtual int TestLock(Handle file, int64_t start, int64_t length, bool* held) = 0;

  // ---- directories ----

  // The names in the directory open at `dir`, read from its start, without "." and "..", in no
  // particular order; appended to `*names` as they come, so that a failure leaves those read.
  virtual int List(Handle dir, std::vector<std::string>* names) = 0;
  // `name` in `dir`, as OpenAt names it.
  virtual int MakeDirectory(Handle dir, std::string_view name, uint32_t mode) = 0;
  // Renames `from` in `from_dir` to `to` in `to_dir`: with `replace` an existing `to` is
  // replaced atomically, without it the call fails with EEXIST. A crash leaves either name.
  virtual int Rename(Handle from_dir, std::string_view from, Handle to_dir, std::string_view to,
                     bool replace) = 0;
  // Puts the file `replacement` in place of the file `target`, both in `dir`, so that a crash
  // at any moment leaves one of them whole under `target`'s name; `replacement`'s name is gone
  // then. `*held`, when not null, is the caller's handle of `target`, open and maybe locked:
  // a system that cannot replace a file held open closes it first and sets it to kNone (its
  // locks go with it; the caller's protocol must not need them past this call); where it can,
  // the handle stays open and held.
  virtual int ReplaceFile(Handle dir, std::string_view replacement, std::string_view target,
                          Handle* held) = 0;
  // Removes the file, or with `directory` the empty directory, `name` in `dir`.
  virtual int Remove(Handle dir, std::string_view name, bool directory) = 0;
  // The system's place for temporary files (TMPDIR, else /tmp, on POSIX).
  virtual std::string TemporaryDirectory() = 0;
  // A new directory in `parent` that only the running user may enter, named `prefix` and
  // characters chosen by the system; `*path` gets its path.
  virtual int MakeTemporaryDirectory(std::string_view parent, std::string_view prefix,
                                     std::string* path) = 0;

  // ---- paths ----

  // The text of the symbolic link `relative` beneath `dir` (EINVAL when it is no link).
  virtual int ReadLink(Handle dir, std::string_view relative, std::string* target) = 0;
  // The absolute path of `path` with every link, "." and ".." resolved, as the system sees it
  // now; ENOENT when a part is missing.
  virtual int Canonical(std::string_view path, std::string* canonical) = 0;
  // The path of the running program's file.
  virtual int ProgramPath(std::string* path) = 0;

  // ---- processes ----

  // The id of the running process.
  virtual int64_t ProcessId() = 0;
  // False only when the process `id` surely no longer exists.
  virtual bool ProcessExists(int64_t id) = 0;
  // Starts a worker (WorkerStart) with a pipe from it; `*out` gets the process and the pipe's
  // reading end, which does not wait (Read gives EAGAIN while it is empty). Output buffered in
  // the standard streams should be flushed first.
  virtual int StartWorker(const WorkerStart& start, WorkerProcess* out) = 0;
  // Waits until one of `pipes` has something to read or has ended, until `timeout` has passed,
  // or until an interrupt comes (InterruptScope), whichever is first.
  virtual int WaitForOutput(const std::vector<Handle>& pipes,
                            std::chrono::milliseconds timeout) = 0;
  // Whether the worker `id` has ended, waiting up to `timeout` for it (0: only looks,
  // std::chrono::milliseconds::max(): until it ends). `*end` gets how it ended, nullopt while it
  // runs; an ended worker is collected and its id is gone.
  virtual int WaitProcess(int64_t id, std::chrono::milliseconds timeout,
                          std::optional<ProcessEnd>* end) = 0;
  // Ends the worker `id` at once, without letting it clean up.
  virtual int Kill(int64_t id) = 0;

  // From BeginInterrupts until EndInterrupts, the user's interrupt (Ctrl-C; SIGINT and SIGTERM
  // on POSIX) does not end the process: it is noted, Interrupted() tells, and a WaitForOutput
  // returns at once. Not nested; InterruptScope pairs them.
  virtual void BeginInterrupts() = 0;
  virtual void EndInterrupts() = 0;
  virtual bool Interrupted() = 0;

  // ---- the clock ----

  // The wall clock: the date a header records.
  virtual std::chrono::system_clock::time_point Now() = 0;
  // A clock that never goes back, for bounded waits.
  virtual std::chrono::steady_clock::time_point Monotonic() = 0;
  virtual void Sleep(std::chrono::nanoseconds duration) = 0;

  // ---- the dynamic loader ----

  // Loads the module at `path`, its symbols kept to itself; `*why` gets the loader's words when
  // it cannot (the result is then EIO, or ENOENT where no file can be reached at the path).
  virtual int LoadModule(std::string_view path, Module* out, std::string* why) = 0;
  // The address of the symbol `name` of the module, nullptr with the loader's words in `*why`.
  virtual void* FindSymbol(Module module, std::string_view name, std::string* why) = 0;

  // ---- the terminal ----

  // Whether the stream is a terminal, and the width in columns of the one the output goes to
  // (nullopt when it is no terminal or tells none).
  virtual bool IsTerminal(StandardStream stream) = 0;
  virtual std::optional<int> TerminalWidth() = 0;
  // The handle of a standard stream of this process (a worker started again writes its result
  // to its standard output). Not owned: never closed through it.
  virtual Handle Standard(StandardStream stream) = 0;
};

// An Env that passes every call to another (its target, which outlives it). Extra behaviour
// overrides the calls it changes.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(&target) {}
  Env& target() const { return *target_; }
  // For a wrapper made before its target is known (a test's layer, set per test).
  void SetTarget(Env& target) { target_ = &target; }

  int OpenAt(Handle dir, std::string_view name, const OpenOptions& options, Handle* out) override {
    return target_->OpenAt(dir, name, options, out);
  }
  int OpenBeneath(Handle dir, std::string_view relative, const OpenOptions& options,
                  Handle* out) override {
    return target_->OpenBeneath(dir, relative, options, out);
  }
  int OpenPath(std::string_view path, const OpenOptions& options, Handle* out) override {
    return target_->OpenPath(path, options, out);
  }
  int Close(Handle handle) override { return target_->Close(handle); }
  int MakeBlocking(Handle handle) override { return target_->MakeBlocking(handle); }
  int ReadAt(Handle file, void* buffer, size_t size, int64_t offset, size_t* done) override {
    return target_->ReadAt(file, buffer, size, offset, done);
  }
  int WriteAt(Handle file, const void* buffer, size_t size, int64_t offset, size_t* done) override {
    return target_->WriteAt(file, buffer, size, offset, done);
  }
  int Read(Handle file, void* buffer, size_t size, size_t* done) override {
    return target_->Read(file, buffer, size, done);
  }
  int Write(Handle file, const void* buffer, size_t size, size_t* done) override {
    return target_->Write(file, buffer, size, done);
  }
  int Sync(Handle handle) override { return target_->Sync(handle); }
  int SyncData(Handle file) override { return target_->SyncData(file); }
  int Stat(Handle handle, FileInfo* info) override { return target_->Stat(handle, info); }
  int StatAt(Handle dir, std::string_view relative, bool follow_link, FileInfo* info) override {
    return target_->StatAt(dir, relative, follow_link, info);
  }
  int SetMode(Handle handle, uint32_t mode) override { return target_->SetMode(handle, mode); }
  int SetOwner(Handle handle, int64_t owner, int64_t group) override {
    return target_->SetOwner(handle, owner, group);
  }
  int Lock(Handle file, int64_t start, int64_t length, LockMode mode) override {
    return target_->Lock(file, start, length, mode);
  }
  int Unlock(Handle file, int64_t start, int64_t length) override {
    return target_->Unlock(file, start, length);
  }
  bool CanTestLocks() const override { return target_->CanTestLocks(); }
  int TestLock(Handle file, int64_t start, int64_t length, bool* held) override {
    return target_->TestLock(file, start, length, held);
  }
  int List(Handle dir, std::vector<std::string>* names) override {
    return target_->List(dir, names);
  }
  int MakeDirectory(Handle dir, std::string_view name, uint32_t mode) override {
    return target_->MakeDirectory(dir, name, mode);
  }
  int Rename(Handle from_dir, std::string_view from, Handle to_dir, std::string_view to,
             bool replace) override {
    return target_->Rename(from_dir, from, to_dir, to, replace);
  }
  int ReplaceFile(Handle dir, std::string_view replacement, std::string_view target,
                  Handle* held) override {
    return target_->ReplaceFile(dir, replacement, target, held);
  }
  int Remove(Handle dir, std::string_view name, bool directory) override {
    return target_->Remove(dir, name, directory);
  }
  std::string TemporaryDirectory() override { return target_->TemporaryDirectory(); }
  int MakeTemporaryDirectory(std::string_view parent, std::string_view prefix,
                             std::string* path) override {
    return target_->MakeTemporaryDirectory(parent, prefix, path);
  }
  int ReadLink(Handle dir, std::string_view relative, std::string* target) override {
    return target_->ReadLink(dir, relative, target);
  }
  int Canonical(std::string_view path, std::string* canonical) override {
    return target_->Canonical(path, canonical);
  }
  int ProgramPath(std::string* path) override { return target_->ProgramPath(path); }
  int64_t ProcessId() override { return target_->ProcessId(); }
  bool ProcessExists(int64_t id) override { return target_->ProcessExists(id); }
  int StartWorker(const WorkerStart& start, WorkerProcess* out) override {
    return target_->StartWorker(start, out);
  }
  int WaitForOutput(const std::vector<Handle>& pipes, std::chrono::milliseconds timeout) override {
    return target_->WaitForOutput(pipes, timeout);
  }
  int WaitProcess(int64_t id, std::chrono::milliseconds timeout,
                  std::optional<ProcessEnd>* end) override {
    return target_->WaitProcess(id, timeout, end);
  }
  int Kill(int64_t id) override { return target_->Kill(id); }
  void BeginInterrupts() override { target_->BeginInterrupts(); }
  void EndInterrupts() override { target_->EndInterrupts(); }
  bool Interrupted() override { return target_->Interrupted(); }
  std::chrono::system_clock::time_point Now() override { return target_->Now(); }
  std::chrono::steady_clock::time_point Monotonic() override { return target_->Monotonic(); }
  void Sleep(std::chrono::nanoseconds duration) override { target_->Sleep(duration); }
  int LoadModule(std::string_view path, Module* out, std::string* why) override {
    return target_->LoadModule(path, out, why);
  }
  void* FindSymbol(Module module, std::string_view name, std::string* why) override {
    return target_->FindSymbol(module, name, why);
  }
  bool IsTerminal(StandardStream stream) override { return target_->IsTerminal(stream); }
  std::optional<int> TerminalWidth() override { return target_->TerminalWidth(); }
  Handle Standard(StandardStream stream) override { return target_->Standard(stream); }

 private:
  Env* target_;
};

// An owned handle of an Env, closed when it goes.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  OwnedHandle(Env& env, Handle handle) : env_(&env), handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept
      : env_(other.env_), handle_(std::exchange(other.handle_, Handle::kNone)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      env_ = other.env_;
      handle_ = std::exchange(other.handle_, Handle::kNone);
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { Reset(); }

  Handle get() const { return handle_; }
  bool valid() const { return handle_ != Handle::kNone; }
  // For a call that may close the handle itself (Env::ReplaceFile).
  Handle* Slot() { return &handle_; }
  void Reset() {
    if (handle_ != Handle::kNone) env_->Close(handle_);
    handle_ = Handle::kNone;
  }

 private:
  Env* env_ = nullptr;
  Handle handle_ = Handle::kNone;
};

// Reads the handle from its position to its end into `*text` (appended), asking again when
// interrupted; 0 or the errno of the failure.
int ReadToEnd(Env& env, Handle file, std::string* text);
// Writes all of `bytes` at the handle's position, asking again when interrupted; 0, EIO when the
// system takes nothing, or the errno of the failure.
int WriteAll(Env& env, Handle file, std::string_view bytes);

// Removes the file, link or directory at `path` (a path of the system), a directory with
// everything in it; links are removed, never followed. 0 when nothing is left there (ENOENT
// counts as done), else the errno of the first failure, after removing what could be.
int RemoveTree(Env& env, const std::string& path);

// Interrupts caught for the scope's life (Env::BeginInterrupts).
class InterruptScope {
 public:
  explicit InterruptScope(Env& env) : env_(env) { env_.BeginInterrupts(); }
  ~InterruptScope() { env_.EndInterrupts(); }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  Env& env_;
};

}  // namespace fl::host
