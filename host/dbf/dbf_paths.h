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
// Every file is reached from a handle of the root (Root), opened once, never by a path the
// system resolves again: the Env opens a path beneath it without following a link
// (Env::OpenBeneath), so that a directory another user swaps for a symbolic link meanwhile
// fails the open instead of leading out of the data set. A symbolic link inside the data set is
// followed only by reading its text and walking that, part by part, beneath the root: one
// whose target lies inside the data set stands for its target; one that leads out, to
// nothing, or round in a loop raises an error naming it. Files in a directory are created,
// renamed and removed relative to the directory's handle (Dir).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "firma/host/dbf/dbf_file.h"
#include "firma/host/env/env.h"

namespace fl::host::dbf {

// The directory of a data set's root, opened once as the user named it (its own links are
// followed then). Shared by the stores of one data set.
class Root {
 public:
  // Raises (operation "DBF") an error of kind not found when the directory is not there, of
  // kind io when it cannot be opened.
  Root(Env& os, std::string_view path);
  // The same without raising: nullptr, with the errno value in `*error`.
  static std::shared_ptr<const Root> TryOpen(Env& os, std::string_view path, int* error);
  Handle fd() const { return fd_.get(); }

 private:
  Root() = default;
  Fd fd_;
};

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
    std::function<std::string(const std::string& dir, const FileInfo* dir_st,
                              const std::string& name, FileInfo* st, bool* examined)>;

// Walks `parts` (relative to the root, no "." or "..") beneath `root`, each found by
// `find`. A link's text that is absolute must begin with one of `roots`, the names of the
// root. Raises only what `find` raises.
Walked WalkBeneath(Env& os, Handle root, const std::vector<std::string>& roots,
                   std::vector<std::string> parts, const FindEntryFn& find);

// The entry named exactly `name`, as WalkBeneath wants it. A failure other than a missing entry
// is given to `refuse` (the entry's path beneath the root, the errno value), which raises.
FindEntryFn ExactEntry(Env& os, Handle root, std::function<void(const std::string&, int)> refuse);

// A directory of the data set, held open. The files in it are opened, created, renamed and
// removed relative to its handle. The calls answer as the Env does: 0 or the errno value.
class Dir {
 public:
  Dir(Env& os, Fd fd, std::string path) : os_(&os), fd_(std::move(fd)), path_(path) {}
  Handle fd() const { return fd_.get(); }
  Env& os() const { return *os_; }
  // The directory's native path, for messages.
  const std::string& path() const { return path_; }
  std::string PathOf(const std::string& name) const;
  // A link is not followed.
  int Open(const std::string& name, const OpenOptions& options, Handle* out) const;
  // The entry itself: a link is not followed.
  int Stat(const std::string& name, FileInfo* st) const;
  // `replace` replaces `to`; without it the rename fails with EEXIST instead.
  int Rename(const std::string& from, const std::string& to, bool replace) const;
  // The file `replacement` put in place of `target` (Env::ReplaceFile), whose handle `held` may
  // be closed for it.
  int Replace(const std::string& replacement, const std::string& target, Handle* held) const;
  int Unlink(const std::string& name) const;
  int MakeDirectory(const std::string& name, uint32_t mode) const;
  // The entries, in no particular order; raises an error of kind io naming the directory when
  // it cannot be listed.
  std::vector<std::string> List(std::string_view operation, std::string_view table) const;
  // What an entry is, links followed (its status only, nothing is opened); for OneEntry.
  bool Identity(const std::string& name, FileInfo* st) const;

 private:
  Env* os_;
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
std::string OneEntry(const std::function<bool(const std::string&, FileInfo*)>& identity,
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
  DataSet(Env& os, std::string_view root, std::string_view data_dir,
          std::string_view shown_root = {});
  // The same over the root's handle, opened already.
  DataSet(Env& os, std::shared_ptr<const Root> root_dir, std::string_view root,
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

  // The file at `r`, which exists, opened beneath the root for `access`, without waiting on a
  // FIFO or a device (ClearNonBlocking once the file proves regular): 0, or the errno value.
  int Open(const Resolved& r, OpenOptions::Access access, Handle* out) const;
  // The entry at `r`, a link not followed: 0, or the errno value.
  int Stat(const Resolved& r, FileInfo* st) const;
  // The directory holding `r`, or the one `r` names, opened beneath the root. Raises naming it:
  // kind not found when it does not exist.
  Dir ParentOf(const Resolved& r, std::string_view operation) const;
  Dir DirectoryOf(const std::string& relative, std::string_view operation,
                  std::string_view table) const;

  const std::string& root() const { return state_->root; }
  Env& os() const { return *state_->os; }

 private:
  // A directory's entries as last listed, and what its status said before they were read:
  // while the directory shows the same identity and times, none was added, removed or renamed.
  struct Listing {
    FileId id;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    std::vector<std::string> entries;
    bool Unchanged(const FileInfo& st) const;
  };
  // Shared by the copies a store hands to its cursors and memo files.
  struct State {
    Env* os = nullptr;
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
  std::string FindEntry(const std::string& dir, const FileInfo* dir_st, const std::string& name,
                        std::string_view operation, std::string_view table, FileInfo* st,
                        bool* examined) const;
  bool Inside(std::string_view canonical) const;
  std::string Shown(const std::string& relative) const;
  Handle RootFd() const { return state_->root_dir->fd(); }

  std::shared_ptr<State> state_;
};

}  // namespace fl::host::dbf
