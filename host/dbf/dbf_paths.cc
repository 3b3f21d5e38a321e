// Paths of a data set, beneath its root's descriptor.
//
//   Root                the root opened once, which every path is opened beneath
//   WalkBeneath         a path's parts found one by one, links replaced by their texts
//   Dir                 a directory held open, and the calls relative to it
//   OneEntry            one of the names that differ only in letter case, or the refusal
//   DataSet::Resolve    the library's path to a path beneath the root, without regard to case
//   DataSet::FindEntry  a name looked up, the directory listed only when it changed
#include "firma/host/dbf/dbf_paths.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "firma/common/error.h"
#include "firma/common/names.h"
#include "firma/host/definitions.h"
#include "firma/host/paths/path_rules.h"
#include "firma/host/store_errors.h"

namespace fl::host::dbf {

namespace {

// The system's rules of paths: where a path starts, and how the names above the data set and
// the entries in it compare.
constexpr paths::PathStyle kStyle = paths::kNativePathStyle;
constexpr std::string_view kExtension = ".dbf";
// As many links as the system itself follows in one path.
constexpr int kMostLinks = 40;

[[noreturn]] void Outside(std::string_view operation, std::string_view shown,
                          const std::string& root) {
  RaiseFor(ErrorKind::kArgument, operation, shown, "", "path leaves the data set " + root);
}

std::string Native(std::string_view path) { return paths::SystemPath(kStyle, path); }

std::string JoinRelative(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

std::string Child(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

std::string TableName(std::string_view file) {
  // Without a slash, npos + 1 wraps to 0 and the whole text is the base name.
  std::string_view base = file.substr(file.find_last_of('/') + 1);
  if (base.size() > kExtension.size() &&
      EqualsIgnoreCase(base.substr(base.size() - kExtension.size()), kExtension)) {
    base.remove_suffix(kExtension.size());
  }
  return ToUpperAscii(base);
}

// The root as the user named it, its own links followed. A root that may be passed but not
// listed still holds the data set.
int OpenRootFd(Env& os, const std::string& native, Handle* out) {
  return os.OpenPath(native, OpenOptions{.directory = true, .pass_only = true}, out);
}

}  // namespace

Root::Root(Env& os, std::string_view path) {
  const std::string native = Native(path);
  Handle fd = Handle::kNone;
  if (int err = OpenRootFd(os, native, &fd); err != 0) {
    Raise(PosixError("DBF", "", native, "the data set's root is not there", err));
  }
  fd_ = Fd(os, fd);
}

std::shared_ptr<const Root> Root::TryOpen(Env& os, std::string_view path, int* error) {
  Handle fd = Handle::kNone;
  *error = OpenRootFd(os, Native(path), &fd);
  if (*error != 0) return nullptr;
  std::shared_ptr<Root> root(new Root());
  root->fd_ = Fd(os, fd);
  return root;
}

FindEntryFn ExactEntry(Env& os, Handle root, std::function<void(const std::string&, int)> refuse) {
  return [&os, root, refuse = std::move(refuse)](const std::string& dir, const FileInfo*,
                                                 const std::string& name, FileInfo* st,
                                                 bool* examined) -> std::string {
    const std::string path = Child(dir, name);
    const int err = os.StatAt(root, path, false, st);
    *examined = err == 0;
    if (!*examined && err != ENOENT && err != ENOTDIR) refuse(path, err);
    return *examined ? name : "";
  };
}

namespace {

// The parts beneath the root that a link's text leads to, lexically: an absolute one from one
// of the root's names, a relative one from the parts `done` that hold the link. None when it
// leads out of the root.
std::optional<std::vector<std::string>> LinkTarget(const std::vector<std::string>& roots,
                                                   const std::vector<std::string>& done,
                                                   const std::string& target) {
  if (paths::Parse(kStyle, target).start != paths::ParsedPath::Start::kRelative) {
    // Windows' "\x" and "C:x" are taken from the link's own directory, as the system takes them.
    const std::string dir =
        roots.empty() ? "" : paths::Join(kStyle, roots.back(), JoinRelative(done));
    return paths::Below(kStyle, roots, paths::Absolute(kStyle, dir, target));
  }
  return paths::Descend(kStyle, done, target);
}

}  // namespace

Walked WalkBeneath(Env& os, Handle root, const std::vector<std::string>& roots,
                   std::vector<std::string> parts, const FindEntryFn& find) {
  Walked out;
  std::vector<std::string> done;  // found, free of links
  // For each part, the link whose text gave it; "" for the parts asked for.
  std::vector<std::string> from_link(parts.size());
  int links = 0;
  FileInfo dir_st;
  bool dir_known = false;
  for (size_t i = 0; i < parts.size();) {
    const std::string dir = JoinRelative(done);
    FileInfo st;
    bool examined = false;
    std::string entry = find(dir, dir_known ? &dir_st : nullptr, parts[i], &st, &examined);
    if (entry.empty()) {
      if (!from_link[i].empty()) {
        out.end = Walked::End::kDangling;
        out.link = from_link[i];
        return out;
      }
      out.end = Walked::End::kMissing;
      out.missing = int(parts.size() - i);
      done.insert(done.end(), parts.begin() + std::ptrdiff_t(i), parts.end());
      out.relative = JoinRelative(done);
      return out;
    }
    const std::string here = Child(dir, entry);
    if (!examined) examined = os.StatAt(root, here, false, &st) == 0;
    if (!examined || st.type != FileType::kLink) {
      done.push_back(entry);
      dir_st = st;
      dir_known = examined;
      ++i;
      continue;
    }
    // The link's text is walked beneath the root in place of the link, never by the system,
    // and lexically, as the library's own paths are.
    out.link = here;
    if (++links > kMostLinks) {
      out.end = Walked::End::kLoop;
      return out;
    }
    std::string text;
    const int err = os.ReadLink(root, here, &text);
    // No link any more: replaced since it was examined, so it is looked at again.
    if (err == EINVAL) {
      dir_known = false;
      continue;
    }
    if (err != 0) {
      out.end = Walked::End::kFailed;
      out.error = err;
      return out;
    }
    std::optional<std::vector<std::string>> target = LinkTarget(roots, done, text);
    if (!target) {
      out.end = Walked::End::kOutside;
      return out;
    }
    std::vector<std::string> next = std::move(*target);
    std::vector<std::string> next_from(next.size(), here);
    next.insert(next.end(), parts.begin() + std::ptrdiff_t(i) + 1, parts.end());
    next_from.insert(next_from.end(), from_link.begin() + std::ptrdiff_t(i) + 1, from_link.end());
    parts = std::move(next);
    from_link = std::move(next_from);
    done.clear();
    dir_known = false;
    i = 0;
  }
  out.link.clear();
  out.relative = JoinRelative(done);
  return out;
}

std::string Dir::PathOf(const std::string& name) const { return paths::Join(kStyle, path_, name); }

int Dir::Open(const std::string& name, const OpenOptions& options, Handle* out) const {
  return os_->OpenAt(fd_.get(), name, options, out);
}

int Dir::Stat(const std::string& name, FileInfo* st) const {
  return os_->StatAt(fd_.get(), name, false, st);
}

int Dir::Rename(const std::string& from, const std::string& to, bool replace) const {
  return os_->Rename(fd_.get(), from, fd_.get(), to, replace);
}

int Dir::Replace(const std::string& replacement, const std::string& target, Handle* held) const {
  return os_->ReplaceFile(fd_.get(), replacement, target, held);
}

int Dir::Unlink(const std::string& name) const { return os_->Remove(fd_.get(), name, false); }

int Dir::MakeDirectory(const std::string& name, uint32_t mode) const {
  return os_->MakeDirectory(fd_.get(), name, mode);
}

bool Dir::Identity(const std::string& name, FileInfo* st) const {
  return os_->StatAt(fd_.get(), name, true, st) == 0;
}

std::vector<std::string> Dir::List(std::string_view operation, std::string_view table) const {
  std::vector<std::string> out;
  // A listing cut short would tell of a table that is there as missing.
  if (int err = os_->List(fd_.get(), &out); err != 0) {
    Raise(PosixError(operation, table, path_, "cannot list the directory", err));
  }
  return out;
}

std::string OneEntry(const std::function<bool(const std::string&, FileInfo*)>& identity,
                     const std::string& dir, std::vector<std::string> matches,
                     std::string_view asked, std::string_view operation, std::string_view table) {
  if (matches.empty()) return "";
  std::sort(matches.begin(), matches.end());
  auto exact = std::find(matches.begin(), matches.end(), asked);
  if (exact != matches.end()) std::rotate(matches.begin(), exact, exact + 1);
  if (matches.size() == 1) return matches.front();
  // What each entry is, links followed; one that leads nowhere is a file of its own.
  auto id = [&](const std::string& entry) -> std::optional<FileId> {
    FileInfo st;
    if (!identity(entry, &st)) return std::nullopt;
    return st.id;
  };
  std::optional<FileId> first = id(matches.front());
  bool one_file = first.has_value();
  for (size_t i = 1; one_file && i < matches.size(); ++i) one_file = id(matches[i]) == first;
  if (one_file) return matches.front();
  std::sort(matches.begin(), matches.end());
  std::string named;
  for (size_t i = 0; i < matches.size(); ++i) {
    if (i > 0) named += i + 1 == matches.size() ? " and " : ", ";
    named += paths::Join(kStyle, dir, matches[i]);
  }
  RaiseFor(ErrorKind::kArgument, operation, table, "",
           std::string(asked) + " is ambiguous: " + named + " differ only in letter case");
}

DataSet::DataSet(Env& os, std::string_view root, std::string_view data_dir,
                 std::string_view shown_root)
    : state_(std::make_shared<State>()) {
  state_->os = &os;
  std::string canonical;
  std::string native_root = Native(root);
  // The root's own name is looked up before it is opened, so that a missing one is named as
  // missing.
  if (int err = os.Canonical(native_root, &canonical); err != 0) {
    Raise(PosixError("DBF", "", native_root, "the data set's root is not there", err));
  }
  state_->root_dir = std::make_shared<const Root>(os, native_root);
  Init(root, data_dir, shown_root);
}

DataSet::DataSet(Env& os, std::shared_ptr<const Root> root_dir, std::string_view root,
                 std::string_view data_dir, std::string_view shown_root)
    : state_(std::make_shared<State>()) {
  state_->os = &os;
  state_->root_dir = std::move(root_dir);
  Init(root, data_dir, shown_root);
}

void DataSet::Init(std::string_view root, std::string_view data_dir, std::string_view shown_root) {
  Env& os = *state_->os;
  std::string buf;
  std::string native_root = Native(root);
  if (int err = os.Canonical(native_root, &buf); err != 0) {
    Raise(PosixError("DBF", "", native_root, "the data set's root is not there", err));
  }
  state_->root = buf;
  state_->shown_root = state_->root;
  // The root as given names the same directory, or messages name the canonical root.
  const std::string shown = paths::TrimSeparators(kStyle, Native(shown_root));
  if (!shown.empty() && os.Canonical(shown, &buf) == 0 && state_->root == buf) {
    state_->shown_root = shown;
  }
  state_->given_root = paths::Normal(kStyle, native_root);
  std::string native_data = Native(data_dir);
  std::string canonical;
  if (int err = os.Canonical(native_data, &canonical); err != 0) {
    Raise(PosixError("DBF", "", native_data, "the accounting year's directory is not there", err));
  }
  if (!Inside(canonical)) Outside("DBF", native_data, state_->shown_root);
  // Found again beneath the root's descriptor, which is what the store works from.
  std::vector<std::string> parts = *paths::Below(kStyle, {state_->root}, canonical);
  Walked walked =
      WalkBeneath(os, RootFd(), {state_->root}, std::move(parts),
                  ExactEntry(os, RootFd(), [&](const std::string&, int error) {
                    Raise(PosixError("DBF", "", native_data,
                                     "the accounting year's directory is not there", error));
                  }));
  FileInfo st;
  if (walked.end != Walked::End::kReached ||
      os.StatAt(RootFd(), walked.relative, false, &st) != 0 || st.type != FileType::kDirectory) {
    Raise(PosixError("DBF", "", native_data, "the accounting year's directory is not there",
                     walked.end == Walked::End::kReached ? ENOTDIR : ENOENT));
  }
  // Canonical, as the library's paths below it are resolved.
  state_->data_dir = paths::Join(kStyle, state_->root, walked.relative);
}

bool DataSet::Inside(std::string_view canonical) const {
  return paths::Within(kStyle, state_->root, canonical);
}

std::string DataSet::Shown(const std::string& relative) const {
  return paths::Join(kStyle, state_->shown_root, relative);
}

bool DataSet::Listing::Unchanged(const FileInfo& st) const {
  return st.id == id && st.modified_ns == modified_ns && st.changed_ns == changed_ns;
}

std::string DataSet::FindEntry(const std::string& dir, const FileInfo* dir_st,
                               const std::string& name, std::string_view operation,
                               std::string_view table, FileInfo* st, bool* examined) const {
  Env& os = *state_->os;
  const std::string exact = Child(dir, name);
  *examined = os.StatAt(RootFd(), exact, false, st) == 0;
  // A name without letters (a year's directory) has no other spelling.
  if (*examined && !paths::HasLetterCase(kStyle, name)) return name;
  // Another entry that differs from the name only in letter case makes it ambiguous, which
  // only a listing tells. The last listing of a directory that shows the same identity and
  // times since is still true; where it holds the name as given and no other spelling, the
  // directory need not be read again. Any doubt is settled by a new listing.
  FileInfo own_st;
  if (dir_st == nullptr && os.StatAt(RootFd(), dir, false, &own_st) == 0) dir_st = &own_st;
  if (*examined && dir_st != nullptr) {
    auto known = state_->listings.find(dir);
    if (known != state_->listings.end() && known->second.Unchanged(*dir_st)) {
      size_t spellings = 0;
      bool as_given = false;
      for (const std::string& entry : known->second.entries) {
        if (!paths::EntryNameEquals(kStyle, entry, name)) continue;
        ++spellings;
        as_given = as_given || entry == name;
      }
      if (spellings == 1 && as_given) return name;
    }
  }
  Handle raw = Handle::kNone;
  if (int error = os.OpenBeneath(RootFd(), dir, OpenOptions{.directory = true}, &raw); error != 0) {
    if (error == ENOENT || error == ENOTDIR) return "";
    // A directory that may be passed but not listed: the name as given is all there is to go by.
    if (*examined && error == EACCES) return name;
    RaiseBeneath(operation, table, Shown(dir), "cannot list the directory", error);
  }
  Listing listing;
  {
    Fd held(os, raw);
    // A listing cut short would tell of a table that is there as missing.
    if (int err = os.List(held.get(), &listing.entries); err != 0) {
      RaiseBeneath(operation, table, Shown(dir), "cannot list the directory", err);
    }
  }
  std::vector<std::string> matches;
  for (const std::string& entry : listing.entries) {
    if (paths::EntryNameEquals(kStyle, entry, name)) matches.push_back(entry);
  }
  // Kept under the times taken before it was read: a change made while it was read shows as
  // a change.
  if (dir_st != nullptr) {
    listing.id = dir_st->id;
    listing.modified_ns = dir_st->modified_ns;
    listing.changed_ns = dir_st->changed_ns;
    state_->listings[dir] = std::move(listing);
  }
  return OneEntry(
      [&](const std::string& entry, FileInfo* id) {
        return os.StatAt(RootFd(), Child(dir, entry), true, id) == 0;
      },
      Shown(dir), std::move(matches), name, operation, table);
}

Resolved DataSet::Resolve(std::string_view path, std::string_view shown,
                          std::string_view operation) const {
  // The path names the root as the library was given it or in its canonical form.
  const std::vector<std::string> roots = {state_->given_root, state_->root};
  std::optional<std::vector<std::string>> parts =
      paths::LibraryPathBelow(kStyle, roots, state_->data_dir, path);
  if (!parts) Outside(operation, shown, state_->shown_root);
  return Walk(std::move(*parts), shown, operation);
}

Resolved DataSet::Walk(std::vector<std::string> parts, std::string_view shown,
                       std::string_view operation) const {
  // The root itself is no table.
  if (parts.empty()) Outside(operation, shown, state_->shown_root);
  const std::vector<std::string> roots = {state_->given_root, state_->root};
  Resolved out;
  out.table = TableName(parts.back());
  Walked walked =
      WalkBeneath(*state_->os, RootFd(), roots, std::move(parts),
                  [&](const std::string& dir, const FileInfo* dir_st, const std::string& name,
                      FileInfo* st, bool* examined) {
                    return FindEntry(dir, dir_st, name, operation, out.table, st, examined);
                  });
  switch (walked.end) {
    case Walked::End::kReached:
      out.exists = true;
      break;
    case Walked::End::kMissing:
      out.missing = walked.missing;
      break;
    case Walked::End::kOutside:
      Outside(operation, shown, state_->shown_root);
    case Walked::End::kDangling:
      // Nothing may be created through it, either.
      RaiseFor(ErrorKind::kArgument, operation, shown, "",
               Shown(walked.link) + ": a symbolic link to nothing, which is not followed");
    case Walked::End::kLoop:
      Raise(PosixError(operation, out.table, Shown(walked.link), "cannot resolve the link", ELOOP));
    case Walked::End::kFailed:
      Raise(PosixError(operation, out.table, Shown(walked.link), "cannot resolve the link",
                       walked.error));
  }
  out.relative = std::move(walked.relative);
  out.path = Shown(out.relative);
  return out;
}

Resolved DataSet::Table(std::string_view name, std::string_view operation) const {
  std::string path(name);
  // A bare name lies in the year's directory, or in the subdirectory its definition names.
  if (path.find_first_of("\\/") == std::string::npos) {
    const TableDef* def = FindDefinition(path);
    if (def != nullptr && !def->directory.empty()) path = std::string(def->directory) + "/" + path;
  }
  return Resolve(path + std::string(kExtension), name, operation);
}

Resolved DataSet::File(std::string_view path, std::string_view operation) const {
  return Resolve(path, path, operation);
}

Resolved DataSet::Beside(std::string_view path, std::string_view operation) const {
  // The path begins with the root as shown (relative or not), as the paths this object gives do.
  std::optional<std::vector<std::string>> below =
      paths::Below(kStyle, {state_->shown_root}, Native(path));
  if (!below) return Resolve(path, path, operation);
  return Walk(std::move(*below), path, operation);
}

Resolved DataSet::YearTable(int64_t year, std::string_view table,
                            std::string_view operation) const {
  return Resolve(state_->root + "/" + std::to_string(year) + "/" + std::string(table) +
                     std::string(kExtension),
                 table, operation);
}

int DataSet::Open(const Resolved& r, OpenOptions::Access access, Handle* out) const {
  return state_->os->OpenBeneath(RootFd(), r.relative,
                                 OpenOptions{.access = access, .no_wait = true}, out);
}

int DataSet::Stat(const Resolved& r, FileInfo* st) const {
  return state_->os->StatAt(RootFd(), r.relative, false, st);
}

Dir DataSet::DirectoryOf(const std::string& relative, std::string_view operation,
                         std::string_view table) const {
  Env& os = *state_->os;
  Handle fd = Handle::kNone;
  // A directory that may be passed but not read may still be written.
  if (int err = os.OpenBeneath(RootFd(), relative,
                               OpenOptions{.directory = true, .pass_only = true}, &fd);
      err != 0) {
    RaiseBeneath(operation, table, Shown(relative), "cannot open the directory", err);
  }
  return Dir(os, Fd(os, fd), Shown(relative));
}

Dir DataSet::ParentOf(const Resolved& r, std::string_view operation) const {
  size_t slash = r.relative.find_last_of('/');
  return DirectoryOf(slash == std::string::npos ? "" : r.relative.substr(0, slash), operation,
                     r.table);
}

}  // namespace fl::host::dbf
