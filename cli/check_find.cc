#include "firma/cli/check_find.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>

#include "firma/cli/command_error.h"
#include "firma/common/cp852.h"
#include "firma/common/names.h"
#include "firma/host/env/env.h"
#include "firma/host/paths/system_names.h"
#include "firma/host/table_names.h"

namespace fl::cli {

namespace {

namespace fs = std::filesystem;

bool IsYearName(std::string_view name) {
  return name.size() == 4 &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What stands at `path`, its link followed or not: 0, or the errno value.
int Examine(const fs::path& path, bool follow, host::FileInfo* info) {
  return host::Env::Default().StatAt(host::Handle::kWorkingDirectory, host::paths::NarrowName(path),
                                     follow, info);
}

bool Is(const fs::path& path, host::FileType type) {
  host::FileInfo info;
  return Examine(path, true, &info) == 0 && info.type == type;
}

// The names in a directory, sorted; 0, or the errno value when it cannot be listed.
int Entries(const fs::path& dir, std::vector<std::string>& out) {
  host::Env& env = host::Env::Default();
  host::Handle raw = host::Handle::kNone;
  int err = env.OpenPath(host::paths::NarrowName(dir), host::OpenOptions{.directory = true}, &raw);
  if (err != 0) return err;
  host::OwnedHandle held(env, raw);
  if ((err = env.List(held.get(), &out)) != 0) return err;
  std::sort(out.begin(), out.end());
  return 0;
}

// Whether a year directory holds the company table. One that cannot be listed holds none
// that can be known; the walk says so if it comes to that directory itself.
bool HoldsCompanyTable(const fs::path& year) {
  static const std::string kCompanyFile = std::string(host::kFirma) + ".dbf";
  std::vector<std::string> entries;
  if (Entries(year, entries) != 0) return false;
  return std::any_of(entries.begin(), entries.end(), [&](const std::string& name) {
    return EqualsIgnoreCase(name, kCompanyFile) &&
           Is(year / host::paths::PathOfName(name), host::FileType::kFile);
  });
}

class Finder {
 public:
  Finder(const std::string& dir, std::ostream& err) : dir_(dir), err_(err) {}

  std::vector<std::string> Run() {
    host::FileInfo info;
    const int err = dir_.empty() ? ENOENT : Examine(dir_, true, &info);
    if (err != 0) {
      throw CommandError(ExitStatus::kUnusable,
                         "check: --find " + dir_ + ": cannot be read: " + Reason(err));
    }
    if (info.type != host::FileType::kDirectory) {
      throw CommandError(ExitStatus::kUnusable, "check: --find " + dir_ + ": not a directory");
    }
    Visit(host::paths::PathOfName(dir_), "");
    return std::move(found_);
  }

 private:
  static std::string Reason(int error) { return std::strerror(error); }

  void Skip(const std::string& below, const std::string& why) {
    err_ << "firma: check: --find " << dir_ << ": " << below << ": " << why << '\n';
  }

  // `below` is the path under dir_, empty for dir_ itself.
  void Visit(const fs::path& path, const std::string& below) {
    std::vector<std::string> entries;
    if (int err = Entries(path, entries); err != 0) {
      if (below.empty()) {
        throw CommandError(ExitStatus::kUnusable,
                           "check: --find " + dir_ + ": cannot be read: " + Reason(err));
      }
      return Skip(below, "cannot be read: " + Reason(err));
    }
    // A directory mounted inside itself is a loop no link shows.
    host::FileInfo here;
    if (Examine(path, true, &here) == 0 && !visited_.insert(here.id).second) return;
    if (IsDataSet(path, entries)) return Found(path, below);
    for (const std::string& name : entries) {
      std::string sub = below.empty() ? name : below + "/" + name;
      host::FileInfo own;
      if (int err = Examine(path / host::paths::PathOfName(name), false, &own); err != 0) {
        Skip(sub, "cannot be read: " + Reason(err));
        continue;
      }
      if (own.type == host::FileType::kLink) {
        // Not followed; but a link that leads nowhere may be a client's folder gone missing.
        host::FileInfo target;
        if (int err = Examine(path / host::paths::PathOfName(name), true, &target); err != 0) {
          Skip(sub, "cannot be read: " + Reason(err));
        }
        continue;
      }
      if (own.type == host::FileType::kDirectory) Visit(path / host::paths::PathOfName(name), sub);
    }
  }

  static bool IsDataSet(const fs::path& dir, const std::vector<std::string>& entries) {
    for (const std::string& name : entries) {
      if (name == "dataset.conf") return true;
      if (IsYearName(name) && Is(dir / host::paths::PathOfName(name), host::FileType::kDirectory) &&
          HoldsCompanyTable(dir / host::paths::PathOfName(name))) {
        return true;
      }
    }
    return false;
  }

  void Found(const fs::path& path, const std::string& below) {
    std::string root = below.empty() ? dir_ : host::paths::NarrowName(path);
    // A root must be UTF-8 before it is checked, as one given on the command line; dir_ was
    // checked as given, so only the part below it is counted in.
    std::optional<Cp852Misfit> misfit = ConvertUtf8ToCp852(below).misfit;
    if (misfit && misfit->kind == Cp852Misfit::Kind::kInvalidUtf8) {
      return Skip(below, misfit->Describe());
    }
    found_.push_back(root);
  }

  const std::string dir_;
  std::ostream& err_;
  std::vector<std::string> found_;
  std::set<host::FileId> visited_;
};

}  // namespace

std::vector<std::string> FindDataSets(const std::string& dir, std::ostream& err) {
  return Finder(dir, err).Run();
}

}  // namespace fl::cli
