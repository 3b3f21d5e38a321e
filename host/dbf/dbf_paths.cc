#include "firma/host/dbf/dbf_paths.h"

#include <limits.h>

#include <algorithm>
#include <cerrno>

#include "firma/common/error.h"
#include "firma/common/names.h"
#include "firma/host/dbf/dbf_file.h"
#include "firma/host/store_errors.h"

namespace fl::host::dbf {

namespace {

constexpr std::string_view kSettingsTable = "USTAW";
constexpr std::string_view kSettingsDir = "Tabele";
constexpr std::string_view kExtension = ".dbf";

[[noreturn]] void Outside(std::string_view operation, std::string_view shown,
                          const std::string& root) {
  RaiseFor(ErrorKind::kArgument, operation, shown, "", "path leaves the data set " + root);
}

std::string Native(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string Join(const std::vector<std::string>& parts, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += "/" + parts[i];
  return out.empty() ? "/" : out;
}

// Lexical: "." and empty components vanish, ".." removes its predecessor. Symbolic links are
// dealt with after the walk, on canonical paths.
std::vector<std::string> Split(std::string_view absolute) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= absolute.size()) {
    size_t j = absolute.find('/', i);
    if (j == std::string_view::npos) j = absolute.size();
    std::string_view part = absolute.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    i = j + 1;
  }
  return parts;
}

std::string TableName(std::string_view file) {
  std::string_view base = file.substr(file.find_last_of('/') + 1);
  if (base.size() > kExtension.size() &&
      EqualsIgnoreCase(base.substr(base.size() - kExtension.size()), kExtension)) {
    base.remove_suffix(kExtension.size());
  }
  return ToUpperAscii(base);
}

}  // namespace

DataSet::DataSet(const OsCalls& os, std::string_view root, std::string_view data_dir) : os_(os) {
  char buf[PATH_MAX];
  std::string native_root = Native(root);
  if (os_.realpath(native_root.c_str(), buf) == nullptr) {
    Raise(PosixError("DBF", "", native_root, "the data set's root is not there", errno));
  }
  root_ = buf;
  given_root_ = Join(Split(native_root), 0, Split(native_root).size());
  std::string native_data = Native(data_dir);
  if (os_.realpath(native_data.c_str(), buf) == nullptr) {
    Raise(
        PosixError("DBF", "", native_data, "the accounting year's directory is not there", errno));
  }
  data_dir_ = buf;
  if (!Inside(data_dir_)) Outside("DBF", native_data, root_);
}

bool DataSet::Inside(std::string_view canonical) const {
  if (root_ == "/") return true;
  return canonical == root_ ||
         (canonical.size() > root_.size() && canonical.substr(0, root_.size()) == root_ &&
          canonical[root_.size()] == '/');
}

bool DataSet::Listing::Unchanged(const struct stat& st) const {
  return st.st_dev == dev && st.st_ino == ino && st.st_mtim.tv_sec == mtime.tv_sec &&
         st.st_mtim.tv_nsec == mtime.tv_nsec && st.st_ctim.tv_sec == ctime.tv_sec &&
         st.st_ctim.tv_nsec == ctime.tv_nsec;
}

std::string DataSet::FindEntry(const std::string& dir, const struct stat* dir_st,
                               const std::string& name, std::string_view operation,
                               std::string_view table, struct stat* st, bool* examined) const {
  std::string exact = dir + (dir == "/" ? "" : "/") + name;
  *examined = os_.lstat(exact.c_str(), st) == 0;
  // A name without letters (a year's directory) has no other spelling.
  bool letters = std::any_of(name.begin(), name.end(), [](char c) {
    char lower = FoldCase(c);
    return lower >= 'a' && lower <= 'z';
  });
  if (*examined && !letters) return name;
  // Another entry that differs from the name only in letter case makes it ambiguous, which
  // only a listing tells. The last listing of a directory that shows the same identity and
  // times since is still true; where it holds the name as given and no other spelling, the
  // directory need not be read again. Any doubt is settled by a new listing.
  struct stat own_st {};
  if (dir_st == nullptr && os_.lstat(dir.c_str(), &own_st) == 0) dir_st = &own_st;
  if (*examined && dir_st != nullptr) {
    auto known = listings_.find(dir);
    if (known != listings_.end() && known->second.Unchanged(*dir_st)) {
      size_t spellings = 0;
      bool as_given = false;
      for (const std::string& entry : known->second.entries) {
        if (!EqualsIgnoreCase(entry, name)) continue;
        ++spellings;
        as_given = as_given || entry == name;
      }
      if (spellings == 1 && as_given) return name;
    }
  }
  DIR* d = os_.opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return "";
    // A directory that may be passed but not listed: the name as given is all there is to go by.
    if (*examined) return name;
    Raise(PosixError(operation, "", dir, "cannot list the directory", errno));
  }
  Listing listing;
  int err = ReadEntries(os_, d, &listing.entries);
  os_.closedir(d);
  if (err != 0) Raise(PosixError(operation, "", dir, "cannot list the directory", err));
  std::vector<std::string> matches;
  for (const std::string& entry : listing.entries) {
    if (EqualsIgnoreCase(entry, name)) matches.push_back(entry);
  }
  // Kept under the times taken before it was read: a change made while it was read shows as
  // a change.
  if (dir_st != nullptr) {
    listing.dev = dir_st->st_dev;
    listing.ino = dir_st->st_ino;
    listing.mtime = dir_st->st_mtim;
    listing.ctime = dir_st->st_ctim;
    listings_[dir] = std::move(listing);
  }
  return OneEntry(os_, dir, std::move(matches), name, operation, table);
}

Resolved DataSet::Resolve(std::string_view path, std::string_view shown,
                          std::string_view operation) const {
  std::string native = Native(path);
  if (native.empty() || native[0] != '/') native = data_dir_ + "/" + native;
  std::vector<std::string> parts = Split(native);

  // The path names the root as the library was given it or in its canonical form.
  size_t skip = 0;
  for (const std::string& prefix : {given_root_, root_}) {
    std::vector<std::string> root_parts = Split(prefix);
    if (root_parts.size() <= parts.size() &&
        std::equal(root_parts.begin(), root_parts.end(), parts.begin())) {
      skip = root_parts.size();
      break;
    }
    skip = SIZE_MAX;
  }
  if (skip == SIZE_MAX) Outside(operation, shown, root_);
  if (skip == parts.size()) Outside(operation, shown, root_);  // the root itself is no table

  Resolved out;
  out.table = TableName(parts.back());
  std::string current = root_;
  char buf[PATH_MAX];
  // The directory being walked, as examined before it is looked into; the root is examined
  // only where that is needed.
  struct stat current_st {};
  bool current_known = false;
  for (size_t i = skip; i < parts.size(); ++i) {
    struct stat st {};
    bool examined = false;
    std::string entry = FindEntry(current, current_known ? &current_st : nullptr, parts[i],
                                  operation, out.table, &st, &examined);
    if (entry.empty()) {
      out.missing = int(parts.size() - i);
      out.path = current + Join(parts, i, parts.size());
      return out;
    }
    std::string next = current + (current == "/" ? "" : "/") + entry;
    // A name found as given was examined already; one found by listing is examined here.
    if (!examined) examined = os_.lstat(next.c_str(), &st) == 0;
    if (examined && S_ISLNK(st.st_mode)) {
      if (os_.realpath(next.c_str(), buf) == nullptr) {
        // A dangling link names nothing we may create through it.
        if (errno == ENOENT) Outside(operation, shown, root_);
        Raise(PosixError(operation, "", next, "cannot resolve the link", errno));
      }
      next = buf;
      if (!Inside(next)) Outside(operation, shown, root_);
      examined = os_.lstat(next.c_str(), &st) == 0;
    }
    current = std::move(next);
    current_st = st;
    current_known = examined;
  }
  out.exists = true;
  out.path = std::move(current);
  return out;
}

Resolved DataSet::Table(std::string_view name, std::string_view operation) const {
  std::string path(name);
  if (path.find_first_of("\\/") == std::string::npos) {
    if (EqualsIgnoreCase(path, kSettingsTable)) path = std::string(kSettingsDir) + "/" + path;
  }
  return Resolve(path + std::string(kExtension), name, operation);
}

Resolved DataSet::File(std::string_view path, std::string_view operation) const {
  return Resolve(path, path, operation);
}

Resolved DataSet::YearTable(int64_t year, std::string_view table,
                            std::string_view operation) const {
  return Resolve(
      root_ + "/" + std::to_string(year) + "/" + std::string(table) + std::string(kExtension),
      table, operation);
}

}  // namespace fl::host::dbf
