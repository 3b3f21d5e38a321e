// The cursor over one open DBF table file. Internal to the DBF host.
//
// A cursor reads its records in blocks of about 64 KB, so a scan costs one read per block
// and its memory does not grow with the table. Writes go straight to the file: the columns
// written under a record lock, and an appended record, are held in memory and stored at
// Unlock, which syncs them before it returns. Every write bumps a counter that this process
// keeps per file, so that another work area over the same file reads its blocks again.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "firma/host/backend.h"
#include "firma/host/dbf/dbf_file.h"
#include "firma/host/dbf/dbf_paths.h"
#include "firma/host/env/env.h"

namespace fl::host::dbf {

// What this process knows of a file beyond any one cursor: a counter bumped at every write,
// so that another work area over the same file reads its blocks again.
struct SharedFile {
  uint64_t generation = 0;
};

class SharedFiles {
 public:
  std::shared_ptr<SharedFile> For(const FileInfo& st) {
    const FileId key = st.id;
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
  std::map<FileId, std::weak_ptr<SharedFile>> files_;
};

// What the table engine's own interface (firma/dbf/table.h) asks of a DBF cursor beyond a
// Cursor's operations.
class TableCursor : public Cursor {
 public:
  // The stored bytes of text column `column` in the current record, padded to its width, when
  // they are the library's text as they are: a C column of a table whose texts are code page
  // 852, in a record read from the file (not one held for writing). Valid until the next call
  // on the cursor. Nothing otherwise, and Get reads the value: the first text of a table reads
  // that way, since it decides the table's code page.
  virtual std::optional<std::string_view> StoredText(int column) = 0;
  // The code page of the table's texts, as its header and a .cpg beside it say (decided now
  // when no text was read yet). Raises an error of kind corrupt, as a text's read does, when
  // they name a code page this program does not know, or two; of kind io when the .cpg cannot
  // be read.
  virtual CodePage TextCodePage() = 0;
  // True when the file is open for writing.
  virtual bool writable() const = 0;
  // Gives up the record being appended, as a refused Put does: nothing of it is stored, and
  // the cursor is at the end of the table. Nothing happens when no record is being appended.
  virtual void WithdrawAppended() noexcept = 0;
};

// A cursor over the opened file, positioned on its first live record; with a filter column,
// on the first live record whose column holds `wanted` (and Skip moves to the next such).
// Raises an error of kind not found, under `operation`, when the table has no such column.
// `data` is the data set the table lies in, where its memo file is looked for.
std::unique_ptr<TableCursor> NewCursor(Env& os, OpenedFile file, Resolved where,
                                       const DataSet& data, std::shared_ptr<SharedFile> shared,
                                       int64_t wait_ms, std::string_view operation,
                                       std::string_view filter_column, const Value& wanted);

}  // namespace fl::host::dbf
