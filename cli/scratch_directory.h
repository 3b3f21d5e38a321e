// A private temporary directory of the command (mode 0700, under TMPDIR or /tmp), removed
// with everything in it when the object goes.
#pragma once

#include <memory>
#include <string>

namespace fl::cli {

class ScratchDirectory {
 public:
  // Throws CommandError (not completed) naming the parent directory when none can be made.
  static std::unique_ptr<ScratchDirectory> Make();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }

 private:
  explicit ScratchDirectory(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Copies the directory tree at `source` to `target`, which must not exist. Symbolic links are
// followed, so the copy holds files of its own and nothing written to it reaches the source.
// Throws CommandError (not completed) naming what could not be copied.
void CopyTree(const std::string& source, const std::string& target);

}  // namespace fl::cli
