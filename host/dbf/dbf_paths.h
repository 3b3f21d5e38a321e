// Where the files of a data set lie, and how they are reached. Internal to the DBF host, and to
// the data set host, which reaches its configuration and its SQLite database the same way.
//
// The library's paths ("\" separators, any letter case) are mapped to paths beneath the data
// set's root; where a path starts, and whether it lies in the root, follow the system's rules
// (host/paths/path_rules.h). The paths the store names in messages begin with the root as the user
// gave it (relative, or through links), so that every message names the data set as the user knows
// it. A part of a path that names several entries of its directory in different
// letter case (FIRMA.dbf and firma.dbf, Tabele and tabele) is ambiguous and raises, kind
// argument, naming them.
//
// Every file is reached from a descriptor of the root (Root), opened once, never by a path
// the system resolves again: the kernel opens a path beneath it with openat2
// (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), or, where it lacks openat2, one part at a time with
// O_NOFOLLOW, so that a directory another user swaps for a symbolic link meanwhile fails the
// open instead of leading out of the data set. A symbolic link inside the data set is
// followed only by reading its text and walking that, part by part, beneath the root: one
// whose target lies inside the data set stands for its target; one that leads out, to
// nothing, or round in a loop raises an error naming it. Files in a directory are created,
// renamed and removed relative to the directory's descriptor (Dir).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "firma/host/dbf/dbf_file.h"
#include "firma/host/dbf/os_calls.h"

namespace fl::host::dbf {

// The directory of a data set's root, opened once as the user named it (its own links are
// followed then). Shared by the stores of one data set.
class Root {
 public:
  // Raises (operation "DBF") an error of kind not found when the directory is not there, of
  // kind io when it cannot be opened.
  Root(const OsCalls& os, std::string_view path);
  // The same without raising: nullptr with errno.
  static std::shared_ptr<const Root> TryOpen(const OsCalls& os, std::string_view path);
  int fd() const { return fd_.get(); }

 private:
  Root() = default;
  Fd fd_;
};

// Opens `relative` beneath the directory open at `root_fd`: "/"-separated names, none of them
// "." or "..", "" for the directory itself. A symbolic link met on the way fails with ELOOP,
// a way out with EXDEV. `flags` gain O_NOFOLLOW and O_CLOEXEC. The descriptor, or -1 with
// errno.
int OpenBeneath(const OsCalls& os, int root_fd, const std::string& relative, int flags,
                mode_t mode = 0);

// Where a path leads beneath a root. A link on the way is replaced by its text, which is
// walked in turn; the walk stops at the first part that does not exist.
struct Walked {
  enum class End {
    kReached,   // every part exists: `relative` is free of links
    kMissing,   // the last `missing` parts of `relative`, as asked, do not exist
    kOutside,   // the path, or a link's text (`link`), leads out of the root
    kDangling,  // the link `link` names nothing
    kLoop,      // too many links (`link` the last one)
    kFailed,    // a link could not be read (`link`, `error`)
  };
  End end = End::kReached;
  std::string relative;  // beneath the root, "/"-separated; "" for the root itself
  int missing = 0;
  std::string link;  // relative to the root
  int error = 0;
};

// The entry of the directory `dir` (relative to the root) meant by `name`, "" when there is
// none; `st` gets its status, links not followed, and `examined` says whether it was taken.
using FindEntryFn =
    std::function<std::string(const std::string& dir, const struct stat* dir_st,
                              const std::string& name, struct stat* st, bool* examined)>;

// Walks `parts` (relative to the root, no "." or "..") beneath `root_fd`, each found by
// `find`. A link's text that is absolute must begin with one of `roots`, the names of the
// root. Raises only what `find` raises.
Walked WalkBeneath(const OsCalls& os, int root_fd, const std::vector<std::string>& roots,
                   std::vector<std::string> parts, const FindEntryFn& find);

// The entry named exactly `name`, as WalkBeneath wants it. A failure other than a missing entry
// is given to `refuse` (the entry's path beneath the root, errno), which raises.
FindEntryFn ExactEntry(const OsCalls& os, int root_fd,
                       std::function<void(const std::string&, int)> refuse);

// A directory of the data set, held open. The files in it are opened, created, renamed and
// removed relative to its descriptor. The calls answer as the system does: -1 with errno.
class Dir {
 public:
  Dir(const OsCalls& os, Fd fd, std::string path) : os_(&os), fd_(std::move(fd)), path_(path) {}
  int fd() const { return fd_.get(); }
  // The directory's native path, for messages.
  const std::string& path() const { return path_; }
  std::string PathOf(const std::string& name) const;
  // `flags` gain O_NOFOLLOW and O_CLOEXEC.
  int Open(const std::string& name, int flags, mode_t mode = 0) const;
  // The entry itself: a link is not followed.
  int Stat(const std::string& name, struct stat* st) const;
  // With flags 0 replaces `to`; RENAME_NOREPLACE fails with EEXIST instead.
  int Rename(const std::string& from, const std::string& to, unsigned flags) const;
  int Unlink(const std::string& name) const;
  int MakeDirectory(const std::string& name, mode_t mode) const;
  // The entries, in no particular order; raises an error of kind io naming the directory when
  // it cannot be listed.
  std::vector<std::string> List(std::string_view operation, std::string_view table) const;
  // What an entry is, links followed (stat only, nothing is opened); for OneEntry.
  bool Identity(const std::string& name, struct stat* st) const;

 private:
  const OsCalls* os_;
  Fd fd_;
  std::string path_;
};

// Of the entries of a directory whose names are `asked` without regard to letter case, the one
// that is meant: empty when there is none. Entries that are one file (a link beside it, a
// second hard link; `identity` tells) count as one, and the name as asked is taken among them,
// else the first by bytes. Entries that are different files make the name ambiguous: raises an
// error of kind argument naming every one ("FIRMA.dbf is ambiguous: /d/2024/FIRMA.dbf and
// /d/2024/firma.dbf differ only in letter case", `dir` the directory as named there); none is
// ever chosen.
std::string OneEntry(const std::function<bool(const std::string&, struct stat*)>& identity,
                     const std::string& dir, std::vector<std::string> matches,
                     std::string_view asked, std::string_view operation, std::string_view table);

struct Resolved {
  std::string path;      // native path, for messages; canonical up to the first missing part
  std::string relative;  // beneath the root, free of links up to the first missing part
  std::string table;     // upper-case base name without extension: "FIRMA"
  bool exists = false;
  int missing = 0;  // parts that do not exist, the file itself included
};

class DataSet {
 public:
  // Opens the root. `shown_root` is the root as the user gave it, which the paths named in
  // messages begin with; the canonical root when empty, or when it does not name the root's
  // directory. Raises an error of kind not found when the root or the year's directory does
  // not exist, of kind argument when the year's directory lies outside the root.
  DataSet(const OsCalls& os, std::string_view root, std::string_view data_dir,
          std::string_view shown_root = {});
  // The same over the root's descriptor, opened already.
  DataSet(const OsCalls& os, std::shared_ptr<const Root> root_dir, std::string_view root,
          std::string_view data_dir, std::string_view shown_root = {});

  // A table by bare name ("FIRMA", "USTAW") or by path without extension.
  Resolved Table(std::string_view name, std::string_view operation) const;
  // A file by full path with extension, as the library names it.
  Resolved File(std::string_view path, std::string_view operation) const;
  // A file beside one of the data set's (a memo file, a .cpg): `path` is composed from the
  // path of a Resolved this object gave.
  Resolved Beside(std::string_view path, std::string_view operation) const;
  // The table of an accounting year's directory: <root>/<year>/<table>.dbf.
  Resolved YearTable(int64_t year, std::string_view table, std::string_view operation) const;

  // The file at `r`, which exists, opened beneath the root; `flags` gain O_NOFOLLOW,
  // O_NONBLOCK (a FIFO or a device never keeps the open waiting; ClearNonBlocking once the
  // file proves regular), O_NOCTTY and O_CLOEXEC. The descriptor, or -1 with errno.
  int Open(const Resolved& r, int flags) const;
  // The entry at `r`, a link not followed: 0, or -1 with errno.
  int Stat(const Resolved& r, struct stat* st) const;
  // The directory holding `r`, or the one `r` names, opened beneath the root. Raises naming it:
  // kind not found when it does not exist.
  Dir ParentOf(const Resolved& r, std::string_view operation) const;
  Dir DirectoryOf(const std::string& relative, std::string_view operation,
                  std::string_view table) const;

  const std::string& root() const { return state_->root; }
  const OsCalls& os() const { return *state_->os; }

 private:
  // A directory's entries as last listed, and what its status said before they were read:
  // while the directory shows the same identity and times, none was added, removed or renamed.
  struct Listing {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    struct timespec ctime {};
    std::vector<std::string> entries;
    bool Unchanged(const struct stat& st) const;
  };
  // Shared by the copies a store hands to its cursors and memo files.
  struct State {
    const OsCalls* os = nullptr;
    std::shared_ptr<const Root> root_dir;
    std::string given_root;  // lexically normalised as given
    std::string root;        // canonical
    std::string shown_root;  // what the paths named in messages begin with
    std::string data_dir;    // canonical
    // By directory: a data set's tables are opened again and again, and their directories
    // seldom change.
    std::map<std::string, Listing> listings;
  };

  void Init(std::string_view root, std::string_view data_dir, std::string_view shown_root);
  Resolved Resolve(std::string_view path, std::string_view shown, std::string_view operation) const;
  // The entry `parts` name below the root, walked beneath the root's descriptor.
  Resolved Walk(std::vector<std::string> parts, std::string_view shown,
                std::string_view operation) const;
  // The entry of `dir` (relative to the root) named `name` without regard to case; empty when
  // there is none. Raises (kind argument, naming `table` and the entries) when several
  // entries of different files have the name (OneEntry). `dir_st` is the directory's status
  // taken just now, nullptr when there is none. When the name is there as given, `st` gets its
  // status and `examined` is set.
  std::string FindEntry(const std::string& dir, const struct stat* dir_st, const std::string& name,
                        std::string_view operation, std::string_view table, struct stat* st,
                        bool* examined) const;
  bool Inside(std::string_view canonical) const;
  std::string Shown(const std::string& relative) const;
  int RootFd() const { return state_->root_dir->fd(); }

  std::shared_ptr<State> state_;
};

}  // namespace fl::host::dbf
