// Memo files of DBF tables: the texts of memo columns, kept in blocks of a file beside the
// table. Internal to the DBF host.
//
// A memo column holds in the record only the number of its text's first block in the memo
// file, which has the table's name and the extension .dbt or .fpt. Three layouts are read and
// written:
//   dBase III .dbt  blocks of 512 bytes; the header holds the next free block (LE32 at 0); a
//                   text runs from its first block to the first 0x1A (dBase III writes two).
//   dBase IV .dbt   the block size is in the header (LE16 at 20); a text's first block starts
//                   with FF FF 08 00 and the text's length, these 8 bytes included (LE32).
//   FoxPro .fpt     the header holds the next free block (BE32 at 0) and the block size (BE16
//                   at 6); a text's first block starts with its type (BE32, 1 for text) and
//                   the length of the data that follows (BE32).
// The memo file's extension and the table's version byte decide the layout: a .fpt is
// FoxPro's; a .dbt is dBase III's beside a dBase III table with memo (0x83), dBase IV's beside
// a dBase IV one (0x8B, 0xCB), and beside a table whose version names no memo dialect, dBase
// IV's when its header gives a block size, where dBase III leaves zeros. The record holds the block
// number as ASCII digits (blanks: no memo) or, in Visual FoxPro tables (0x30-0x32), as a 4-byte
// little-endian integer (0: no memo).
//
// Writing never reuses a block: a new text goes into new blocks at the file's end, then the
// header's next free block is moved past them, the memo file is synced, and only then is the
// record pointed at them (the cursor stores the record at Unlock): the disk may keep writes
// in any order, but not a record written after a sync without what the sync covered. A crash
// or a power loss between any two of these steps leaves every record's text whole, the old
// one or the new: blocks no record points to belong to nobody, and the next writer starts
// past the end of the file. Old blocks stay where they are, as the programs that share these
// files leave them. Writers hold the table's append lock (dbf_file.h) from taking the file's
// end to moving the header's pointer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "firma/host/dbf/dbf_file.h"
#include "firma/host/dbf/dbf_format.h"
#include "firma/host/dbf/dbf_paths.h"
#include "firma/host/env/env.h"

namespace fl::host::dbf {

// What a column keeps in the memo file: nothing, a text in the table's code page, or bytes
// that are no text (pictures, OLE objects, binary memos), which are refused by name.
enum class MemoUse { kNone, kText, kBinary };

// The use of each column of the table, from its kind, the table's dialect and, in Visual
// FoxPro, the descriptor's binary flag.
std::vector<MemoUse> MemoUses(const Layout& layout);
inline bool AnyMemo(const std::vector<MemoUse>& uses) {
  for (MemoUse u : uses) {
    if (u != MemoUse::kNone) return true;
  }
  return false;
}

// The memo file of one open table. Nothing is opened until a memo is read or written: a table
// whose memo file is missing or damaged opens and reads as usual, and only reading a memo of
// it raises.
class MemoFile {
 public:
  // `table_path` is the table's native path, confined to the data set `data`. `writable`: the
  // table was opened for writing, so the memo file is too. The memo file is opened as the
  // table is: beneath the data set's root, and only when it is a regular file.
  MemoFile(Env& os, const DataSet& data, std::string table_path, const Layout& layout,
           std::vector<MemoUse> uses, bool writable);
  MemoFile(const MemoFile&) = delete;
  MemoFile& operator=(const MemoFile&) = delete;

  bool Backs(int column) const { return uses_[size_t(column)] != MemoUse::kNone; }

  // The bytes stored for the column's memo in the record: the text in the table's code page,
  // empty when the record points to no memo. Raises an error of kind corrupt naming the memo
  // file when it is missing, when the block is past its end or damaged, and naming the table
  // when the record's pointer is no block number; of kind runtime for a binary memo.
  std::string Read(int column, const char* record, const Place& where);

  // Raises, writing nothing, unless `stored` can be written into the column now: of kind
  // argument for a text the layout cannot hold (too long, a 0x1A in a dBase III memo), of kind
  // runtime for a binary memo, of kind io when the memo file could be opened for reading only,
  // of kind corrupt when it is missing or its header is damaged.
  void CheckWrite(int column, std::string_view stored, const Place& where);

  // Writes each non-empty text into new blocks at the end of the memo file, moves the header's
  // next free block past them, and sets each column's pointer in `record` (empty texts: no
  // memo). Returns once the texts are on the disk, so that no record stored afterwards points
  // to blocks a power loss would lose. The caller holds the table's append lock and stores the
  // record afterwards. Raises as CheckWrite does before anything is written, and with kind io
  // when a write or the sync fails.
  void Write(const std::map<int, std::string>& texts, char* record, const Place& where);

  // Sets every memo pointer of a new record to "no memo".
  void Blank(char* record) const;

  // Raises as a read of a memo would when the memo file is missing or its header is damaged
  // (`where.record` 0: no record is named); reads the header only.
  void Check(const Place& where);

 private:
  enum class Kind { kDbase3, kDbase4, kFoxPro };
  struct Header {
    uint64_t block_size = 0;
    uint64_t first_block = 0;  // the first block past the header
  };

  void Open(int column, const Place& where);
  Header ReadHeader(int column, const Place& where, bool for_writing);
  uint64_t Pointer(int column, const char* record, const Place& where) const;
  void PutPointer(int column, uint64_t block, char* record) const;
  std::string Blocks(std::string_view stored, uint64_t block_size) const;
  void CheckText(int column, std::string_view stored, const Place& where) const;
  void CheckBlocks(int column, uint64_t first, uint64_t end, const Place& where) const;
  // Where the next text goes: the first block past the end of the file.
  uint64_t FirstFree(const Header& header, const Place& where);
  [[noreturn]] void Damaged(const Place& where, int column, std::string description) const;
  [[noreturn]] void RefuseBinary(std::string_view operation, const Place& where, int column) const;

  Env& os_;
  DataSet data_;
  std::string table_path_;
  uint8_t version_;
  std::vector<Field> fields_;
  std::vector<MemoUse> uses_;
  bool writable_;

  Fd fd_;
  bool fd_writable_ = false;
  std::string path_;  // the memo file found, or the one expected while none is
  Kind kind_ = Kind::kDbase3;
  Header header_;
};

// The memo file for the table at `table_path`, or nullptr when no column of it keeps one.
std::unique_ptr<MemoFile> MemoFileFor(Env& os, const DataSet& data, const std::string& table_path,
                                      const Layout& layout, bool writable);

// Writes "no memo" into a memo column's bytes of a record: blanks, or in Visual FoxPro a zero.
void PutNoMemo(uint8_t version, const ColumnDef& column, char* field);

// For the structure update, which creates a memo file when it adds the first memo column.
// The version byte of a table that has memo columns: `version` with its memo flag set, or 0
// for a dialect this engine does not give one.
uint8_t VersionWithMemo(uint8_t version);
// The name of the memo file of the table `table_file` in its directory `dir`, found without
// regard to letter case; empty when there is none. Raises an error of kind io when the
// directory cannot be listed.
std::string ExistingMemoFile(const Dir& dir, const std::string& table_file,
                             std::string_view operation, std::string_view table);
// The name and the bytes of a new, empty memo file for a table of the version.
std::string NewMemoFileName(const std::string& table_path, uint8_t version);
std::string NewMemoFileBytes(uint8_t version);

}  // namespace fl::host::dbf
