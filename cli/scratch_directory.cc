#include "cli/scratch_directory.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/command_error.h"

namespace fl::cli {

namespace fs = std::filesystem;

std::unique_ptr<ScratchDirectory> ScratchDirectory::Make() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string parent = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  std::string pattern = (fs::path(parent) / "firma-XXXXXX").string();
  // mkdtemp makes the directory with mode 0700, so the copy of a customer's data stays
  // readable by its owner only.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw CommandError(ExitStatus::kNotCompleted, "cannot make a private directory in " + parent +
                                                      " (" + std::strerror(errno) + ")");
  }
  return std::unique_ptr<ScratchDirectory>(new ScratchDirectory(pattern));
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void CopyTree(const std::string& source, const std::string& target) {
  auto fail = [&](const fs::path& what, const std::error_code& ec) {
    throw CommandError(ExitStatus::kNotCompleted, "cannot copy " + what.string() + " to " + target +
                                                      " (" + ec.message() + ")");
  };
  std::error_code ec;
  fs::path root = fs::absolute(source, ec).lexically_normal();
  if (!root.has_filename()) root = root.parent_path();  // "data/" names "data"
  if (!ec) fs::create_directory(target, ec);
  if (ec) fail(source, ec);
  fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec);
  if (ec) fail(source, ec);
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& from = it->path();
    // The iterator's paths extend `root`; taken lexically (not through links), the part after
    // it names a place inside the target.
    fs::path to = fs::path(target) / from.lexically_relative(root);
    // status() follows a link: a linked file or directory is copied as what it points to.
    if (fs::is_directory(fs::status(from, ec))) {
      fs::create_directory(to, ec);
    } else if (!ec) {
      fs::copy_file(from, to, ec);
    }
    if (ec) fail(from, ec);
  }
  if (ec) fail(source, ec);
}

}  // namespace fl::cli
