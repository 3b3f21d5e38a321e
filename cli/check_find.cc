#include "firma/cli/check_find.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>

#include "firma/cli/command_error.h"
#include "firma/common/cp852.h"
#include "firma/common/names.h"
#include "firma/host/table_names.h"

namespace fl::cli {

namespace {

namespace fs = std::filesystem;

bool IsYearName(std::string_view name) {
  return name.size() == 4 &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The entries of a directory by name; false, with `ec` set, when it cannot be listed.
bool Entries(const fs::path& dir, std::vector<fs::directory_entry>& out, std::error_code& ec) {
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) out.push_back(*it);
  if (ec) return false;
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  return true;
}

// Whether a year directory holds the company table. One that cannot be listed holds none
// that can be known; the walk says so if it comes to that directory itself.
bool HoldsCompanyTable(const fs::path& year) {
  static const std::string kCompanyFile = std::string(host::kFirma) + ".dbf";
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  if (!Entries(year, entries, ec)) return false;
  return std::any_of(entries.begin(), entries.end(), [](const fs::directory_entry& e) {
    std::error_code ignored;
    return EqualsIgnoreCase(e.path().filename().string(), kCompanyFile) &&
           e.is_regular_file(ignored);
  });
}

class Finder {
 public:
  Finder(const std::string& dir, std::ostream& err) : dir_(dir), err_(err) {}

  std::vector<std::string> Run() {
    std::error_code ec;
    fs::file_status status = fs::status(dir_, ec);
    if (ec || !fs::exists(status)) {
      throw CommandError(ExitStatus::kUnusable,
                         "check: --find " + dir_ + ": cannot be read: " + Reason(ec));
    }
    if (!fs::is_directory(status)) {
      throw CommandError(ExitStatus::kUnusable, "check: --find " + dir_ + ": not a directory");
    }
    Visit(fs::path(dir_), "");
    return std::move(found_);
  }

 private:
  static std::string Reason(std::error_code ec) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return ec.message();
  }

  void Skip(const std::string& below, const std::string& why) {
    err_ << "firma: check: --find " << dir_ << ": " << below << ": " << why << '\n';
  }

  // `below` is the path under dir_, empty for dir_ itself.
  void Visit(const fs::path& path, const std::string& below) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    if (!Entries(path, entries, ec)) {
      if (below.empty()) {
        throw CommandError(ExitStatus::kUnusable,
                           "check: --find " + dir_ + ": cannot be read: " + Reason(ec));
      }
      return Skip(below, "cannot be read: " + Reason(ec));
    }
    // A directory mounted inside itself is a loop no link shows.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !visited_.emplace(st.st_dev, st.st_ino).second) return;
    if (IsDataSet(entries)) return Found(path, below);
    for (const fs::directory_entry& entry : entries) {
      std::string name = entry.path().filename().string();
      std::string sub = below.empty() ? name : below + "/" + name;
      std::error_code lec;
      fs::file_status own = entry.symlink_status(lec);
      if (lec) {
        Skip(sub, "cannot be read: " + Reason(lec));
        continue;
      }
      if (fs::is_symlink(own)) {
        // Not followed; but a link that leads nowhere may be a client's folder gone missing.
        std::error_code tec;
        if (fs::status(entry.path(), tec).type() == fs::file_type::none || tec) {
          Skip(sub, "cannot be read: " + Reason(tec));
        }
        continue;
      }
      if (fs::is_directory(own)) Visit(entry.path(), sub);
    }
  }

  static bool IsDataSet(const std::vector<fs::directory_entry>& entries) {
    for (const fs::directory_entry& entry : entries) {
      std::string name = entry.path().filename().string();
      if (name == "dataset.conf") return true;
      std::error_code ec;
      if (IsYearName(name) && entry.is_directory(ec) && HoldsCompanyTable(entry.path())) {
        return true;
      }
    }
    return false;
  }

  void Found(const fs::path& path, const std::string& below) {
    std::string root = below.empty() ? dir_ : path.string();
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
  std::set<std::pair<dev_t, ino_t>> visited_;
};

}  // namespace

std::vector<std::string> FindDataSets(const std::string& dir, std::ostream& err) {
  return Finder(dir, err).Run();
}

}  // namespace fl::cli
