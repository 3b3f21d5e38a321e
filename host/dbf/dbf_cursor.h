// The cursor over one open DBF table file. Internal to the DBF host.
//
// A cursor reads its records in blocks of about 64 KB, so a scan costs one read per block
// and its memory does not grow with the table. Writes go straight to the file: the columns
// written under a record lock, and an appended record, are held in memory and stored at
// Unlock, which syncs them before it returns. Every write bumps a counter that this process
// keeps per file, so that another work area over the same file reads its blocks again.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "firma/host/backend.h"
#include "firma/host/dbf/dbf_file.h"
#include "firma/host/dbf/dbf_paths.h"
#include "firma/host/dbf/os_calls.h"

namespace fl::host::dbf {

// What this process knows of a file beyond any one cursor: a counter bumped at every write,
// so that another work area over the same file reads its blocks again.
struct SharedFile {
  uint64_t generation = 0;
};

class SharedFiles {
 public:
  std::shared_ptr<SharedFile> For(const struct stat& st) {
    auto key = std::make_pair(st.st_dev, st.st_ino);
    std::shared_ptr<SharedFile> file = files_[key].lock();
    if (!file) {
      file = std::make_shared<SharedFile>();
      files_[key] = file;
    }
    // Drop the entries of files that no cursor holds any more.
    for (auto it = files_.begin(); it != files_.end();) {
      it = it->second.expired() ? files_.erase(it) : std::next(it);
    }
    return file;
  }

 private:
  std::map<std::pair<dev_t, ino_t>, std::weak_ptr<SharedFile>> files_;
};

// A cursor over the opened file, positioned on its first live record; with a filter column,
// on the first live record whose column holds `wanted` (and Skip moves to the next such).
// Raises an error of kind not found, under `operation`, when the table has no such column.
// `data` is the data set the table lies in, where its memo file is looked for.
std::unique_ptr<Cursor> NewCursor(const OsCalls& os, OpenedFile file, Resolved where,
                                  const DataSet& data, std::shared_ptr<SharedFile> shared,
                                  int64_t wait_ms, std::string_view operation,
                                  std::string_view filter_column, const Value& wanted);

}  // namespace fl::host::dbf
