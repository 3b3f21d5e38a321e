// Where the tables of a data set lie: the library's paths ("\" separators, any letter case)
// mapped to native paths confined to the data set's root. The paths it gives begin with the
// root as the user gave it (relative, or through links), so that every message of the store
// names the data set as the user knows it; they are confined by their canonical forms. A part of a
// path that names several entries of its directory in different letter case (FIRMA.dbf and
// firma.dbf, Tabele and tabele) is ambiguous and raises, kind argument, naming them. Internal to
// the DBF host.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firma/host/dbf/os_calls.h"

namespace fl::host::dbf {

struct Resolved {
  // Native path: the root as given, then the canonical path below the root up to the first
  // missing component.
  std::string path;
  std::string table;  // upper-case base name without extension: "FIRMA"
  bool exists = false;
  int missing = 0;  // components that do not exist, the file itself included
};

class DataSet {
 public:
  // `shown_root` is the root as the user gave it, which the paths given begin with; the
  // canonical root when empty, or when it does not name the root's directory. Raises an error
  // of kind not found when the root or the year's directory does not exist, of kind argument
  // when the year's directory lies outside the root.
  DataSet(const OsCalls& os, std::string_view root, std::string_view data_dir,
          std::string_view shown_root = {});

  // A table by bare name ("FIRMA", "USTAW") or by path without extension.
  Resolved Table(std::string_view name, std::string_view operation) const;
  // A file by full path with extension, as the library names it.
  Resolved File(std::string_view path, std::string_view operation) const;
  // A file beside one of the data set's (a memo file, a .cpg): `path` is composed from a path
  // this object gave.
  Resolved Beside(std::string_view path, std::string_view operation) const;
  // The table of an accounting year's directory: <root>/<year>/<table>.dbf.
  Resolved YearTable(int64_t year, std::string_view table, std::string_view operation) const;

  const std::string& root() const { return root_; }

 private:
  Resolved Resolve(std::string_view path, std::string_view shown, std::string_view operation) const;
  // The entries below the root, found one by one from base_.
  Resolved Walk(const std::vector<std::string>& parts, std::string_view shown,
                std::string_view operation) const;
  // The components below the root of a path this object gave (beginning with base_), none
  // when it does not begin so.
  std::optional<std::vector<std::string>> BelowBase(std::string_view path) const;
  // A canonical path inside the root as the paths given begin: base_, then the rest.
  std::string FromBase(std::string_view canonical) const;
  std::vector<std::string> Components(std::string_view absolute) const;
  // A directory's entries as last listed, and what its lstat said before they were read:
  // while the directory shows the same identity and times, none was added, removed or renamed.
  struct Listing {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    struct timespec ctime {};
    std::vector<std::string> entries;
    bool Unchanged(const struct stat& st) const;
  };

  // The entry of `dir` named `name` without regard to case; empty when there is none. Raises
  // (kind argument, naming `table` and the entries) when several entries of different files
  // have the name (OneEntry). `dir_st` is the directory's lstat taken just now, nullptr when
  // there is none. When the name is there as given, `st` gets its lstat and `examined` is set.
  std::string FindEntry(const std::string& dir, const struct stat* dir_st, const std::string& name,
                        std::string_view operation, std::string_view table, struct stat* st,
                        bool* examined) const;
  bool Inside(std::string_view canonical) const;

  const OsCalls& os_;
  std::string given_root_;  // lexically normalised as given
  std::string root_;        // canonical
  std::string base_;        // what the paths given begin with: the root as the user gave it
  std::string data_dir_;    // canonical
  // By directory: a data set's tables are opened again and again, and their directories
  // seldom change.
  mutable std::map<std::string, Listing> listings_;
};

}  // namespace fl::host::dbf
