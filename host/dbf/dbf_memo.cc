// Memo files of DBF tables.
//
//   dialects             which columns keep memos, which layout a memo file has
//   MemoFile::Open       the memo file found beside the table and its header read
//   MemoFile::Read       a memo's stored bytes: terminated (dBase III) or length-prefixed
//   MemoFile::Pointer    the block number a record holds, as digits or as a binary integer
//   MemoFile::CheckWrite what a write would refuse, checked before anything is written
//   MemoFile::Write      new blocks at the end, then the header's next free block
//   new memo files       for the structure update that adds the first memo column
#include "firma/host/dbf/dbf_memo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "firma/common/names.h"
#include "firma/host/paths/path_rules.h"
#include "firma/host/store_errors.h"

namespace fl::host::dbf {

namespace {

// Every layout keeps a header of this size before its first block.
constexpr uint64_t kMemoHeaderSize = 512;
constexpr uint64_t kDbase3BlockSize = 512;
// The block size a new FoxPro memo file gets.
constexpr uint64_t kNewFoxProBlockSize = 64;
// The last block a header's next-free pointer and a record's pointer can name.
constexpr uint64_t kLastBlock = 0xFFFFFFFF;
// A dBase III text ends at this byte.
constexpr char kMemoEnd = 0x1A;
constexpr char kDbase4Mark[4] = {'\xFF', '\xFF', '\x08', '\x00'};
constexpr uint32_t kFoxProText = 1;
// Field flags of a Visual FoxPro descriptor: the column's bytes are not in the code page.
constexpr uint8_t kBinaryFieldFlag = 0x04;
// Reads of a memo start with this many bytes; most texts fit.
constexpr size_t kFirstRead = 512;
constexpr size_t kLargestRead = 1 << 20;

bool VisualFoxPro(uint8_t v) { return v == 0x30 || v == 0x31 || v == 0x32; }
bool FoxProFamily(uint8_t v) { return v == 0xF5 || v == 0xFB || VisualFoxPro(v); }
bool DbaseIv(uint8_t v) { return v == 0x8B || v == 0xCB; }
constexpr uint8_t kVersionDbase3Memo = 0x83;

uint32_t Le32(const char* p) {
  return uint32_t(uint8_t(p[0])) | (uint32_t(uint8_t(p[1])) << 8) |
         (uint32_t(uint8_t(p[2])) << 16) | (uint32_t(uint8_t(p[3])) << 24);
}
uint16_t Le16(const char* p) { return uint16_t(uint8_t(p[0]) | (uint16_t(uint8_t(p[1])) << 8)); }
uint32_t Be32(const char* p) {
  return (uint32_t(uint8_t(p[0])) << 24) | (uint32_t(uint8_t(p[1])) << 16) |
         (uint32_t(uint8_t(p[2])) << 8) | uint32_t(uint8_t(p[3]));
}
uint16_t Be16(const char* p) { return uint16_t((uint16_t(uint8_t(p[0])) << 8) | uint8_t(p[1])); }

std::string Le32Bytes(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[size_t(i)] = char((v >> (8 * i)) & 0xFF);
  return out;
}
std::string Be32Bytes(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[size_t(i)] = char((v >> (8 * (3 - i))) & 0xFF);
  return out;
}

uint64_t BlocksOf(uint64_t bytes, uint64_t block_size) {
  return (bytes + block_size - 1) / block_size;
}

// The table's file name without its extension, and whether the extension is in capitals: the
// memo file's extension is written as the table's is.
struct Stem {
  std::string name;
  bool upper = false;
};
Stem StemOf(const std::string& table_path) {
  std::string base = BaseName(table_path);
  size_t dot = base.find_last_of('.');
  if (dot == std::string::npos) return {base, false};
  char first = dot + 1 < base.size() ? base[dot + 1] : 'd';
  return {base.substr(0, dot), first >= 'A' && first <= 'Z'};
}
std::string WithExtension(const Stem& stem, std::string_view extension) {
  return stem.name + "." + (stem.upper ? ToUpperAscii(extension) : std::string(extension));
}
std::string_view PrimaryExtension(uint8_t version) { return FoxProFamily(version) ? "fpt" : "dbt"; }
std::string_view OtherExtension(uint8_t version) { return FoxProFamily(version) ? "dbt" : "fpt"; }

}  // namespace

std::vector<MemoUse> MemoUses(const Layout& layout) {
  std::vector<MemoUse> out;
  const bool vfp = VisualFoxPro(layout.version);
  for (size_t i = 0; i < layout.fields.size(); ++i) {
    MemoUse use = MemoUse::kNone;
    switch (layout.fields[i].def.kind) {
      case 'M': {
        bool binary = vfp && (layout.fields[i].flags & kBinaryFieldFlag) != 0;
        use = binary ? MemoUse::kBinary : MemoUse::kText;
        break;
      }
      case 'G':  // OLE objects
      case 'P':  // pictures
        use = MemoUse::kBinary;
        break;
      case 'B':  // a binary memo; in Visual FoxPro a double, kept in the record
        use = vfp ? MemoUse::kNone : MemoUse::kBinary;
        break;
      case 'W':  // a Visual FoxPro blob
        use = vfp ? MemoUse::kBinary : MemoUse::kNone;
        break;
      default:
        break;
    }
    out.push_back(use);
  }
  return out;
}

MemoFile::MemoFile(Env& os, const DataSet& data, std::string table_path, const Layout& layout,
                   std::vector<MemoUse> uses, bool writable)
    : os_(os),
      data_(data),
      table_path_(std::move(table_path)),
      version_(layout.version),
      fields_(layout.fields),
      uses_(std::move(uses)),
      writable_(writable) {}

std::unique_ptr<MemoFile> MemoFileFor(Env& os, const DataSet& data, const std::string& table_path,
                                      const Layout& layout, bool writable) {
  std::vector<MemoUse> uses = MemoUses(layout);
  if (!AnyMemo(uses)) return nullptr;
  return std::make_unique<MemoFile>(os, data, table_path, layout, std::move(uses), writable);
}

void MemoFile::Damaged(const Place& where, int column, std::string description) const {
  const std::string record =
      where.record > 0 ? "record " + std::to_string(where.record) + ": " : "";
  RaiseFor(ErrorKind::kCorrupt, where.operation, where.table, fields_[size_t(column)].def.name,
           path_ + ": " + record + std::move(description));
}

void MemoFile::Check(const Place& where) {
  for (size_t column = 0; column < uses_.size(); ++column) {
    if (uses_[column] == MemoUse::kNone) continue;
    Open(int(column), where);
    return;
  }
}

// Pictures, OLE objects and binary memos are not texts of any code page: given back as a
// string they would be shown and compared as letters.
void MemoFile::RefuseBinary(std::string_view operation, const Place& where, int column) const {
  const ColumnDef& def = fields_[size_t(column)].def;
  RaiseFor(ErrorKind::kRuntime, operation, where.table, def.name,
           "record " + std::to_string(where.record) + ": column " + def.name +
               " is a binary memo (" + std::string(1, def.kind) +
               "), which holds no text; it is neither read nor written here");
}

// The memo file is looked for beside the table as every path of the data set is: without
// regard to letter case, and only inside the data set. The table's dialect names the
// extension looked for first; a memo file of the other extension serves when it is the only
// one.
void MemoFile::Open(int column, const Place& where) {
  if (fd_.valid()) return;
  const std::string dir = Directory(table_path_);
  const Stem stem = StemOf(table_path_);
  Resolved found;
  std::string_view extension;
  for (std::string_view candidate : {PrimaryExtension(version_), OtherExtension(version_)}) {
    Resolved r = data_.Beside(
        paths::Join(paths::kNativePathStyle, dir, WithExtension(stem, candidate)), where.operation);
    if (r.exists) {
      found = std::move(r);
      extension = candidate;
      break;
    }
  }
  if (!found.exists) {
    path_ =
        paths::Join(paths::kNativePathStyle, dir, WithExtension(stem, PrimaryExtension(version_)));
    Damaged(where, column, "the memo file does not exist");
  }
  path_ = found.path;

  auto not_a_memo_file = [&] {
    RaiseFor(ErrorKind::kArgument, where.operation, where.table, fields_[size_t(column)].def.name,
             path_ + ": not a memo file");
  };
  Handle fd = Handle::kNone;
  int err = writable_ ? data_.Open(found, OpenOptions::Access::kReadWrite, &fd) : EACCES;
  bool fd_writable = err == 0;
  if (err != 0 && (!writable_ || err == EACCES || err == EROFS || err == EPERM)) {
    err = data_.Open(found, OpenOptions::Access::kRead, &fd);
  }
  if (err == ENXIO) not_a_memo_file();
  if (err != 0) RaiseBeneath(where.operation, where.table, path_, "cannot open the memo file", err);
  Fd opened(os_, fd);
  FileInfo st;
  if (int stat_err = os_.Stat(fd, &st); stat_err != 0) {
    Raise(
        PosixError(where.operation, where.table, path_, "cannot examine the memo file", stat_err));
  }
  if (st.type != FileType::kFile) not_a_memo_file();
  ClearNonBlocking(os_, fd, where.operation, where.table, path_);
  fd_ = std::move(opened);
  fd_writable_ = fd_writable;
  kind_ = extension == "fpt" ? Kind::kFoxPro : DbaseIv(version_) ? Kind::kDbase4 : Kind::kDbase3;
  if (extension == "dbt" && version_ != kVersionDbase3Memo && !DbaseIv(version_)) {
    // A table whose version byte names no memo dialect: dBase IV gives the block size in the
    // header, where dBase III leaves zeros.
    char size[2] = {0, 0};
    if (ReadAt(os_, fd, size, 2, 20, where.operation, where.table, path_) == 2 && Le16(size) != 0) {
      kind_ = Kind::kDbase4;
    }
  }
  // A damaged header leaves the file closed, so that it is read again next time.
  std::optional<Error> damaged = RunSilently([&] { header_ = ReadHeader(column, where, false); });
  if (damaged) {
    fd_.Reset();
    Raise(std::move(*damaged));
  }
}

// Reading needs only the block size (dBase III's is fixed); a writer moves the next free
// block and needs the whole header.
MemoFile::Header MemoFile::ReadHeader(int column, const Place& where, bool for_writing) {
  char bytes[kMemoHeaderSize];
  size_t got = ReadAt(os_, fd_.get(), bytes, sizeof bytes, 0, where.operation, where.table, path_);
  size_t needed = kind_ == Kind::kDbase3 ? 0 : kind_ == Kind::kDbase4 ? 22 : 8;
  if (for_writing) needed = kMemoHeaderSize;
  if (got < needed) {
    Damaged(where, column,
            "the memo file is shorter than its " + std::to_string(kMemoHeaderSize) +
                "-byte header (" + std::to_string(got) + " bytes)");
  }
  Header h;
  switch (kind_) {
    case Kind::kDbase3:
      h.block_size = kDbase3BlockSize;
      break;
    case Kind::kDbase4:
      h.block_size = Le16(bytes + 20);
      break;
    case Kind::kFoxPro:
      h.block_size = Be16(bytes + 6);
      break;
  }
  if (h.block_size == 0) Damaged(where, column, "the memo file's header gives the block size 0");
  h.first_block = BlocksOf(kMemoHeaderSize, h.block_size);
  return h;
}

uint64_t MemoFile::Pointer(int column, const char* record, const Place& where) const {
  const Field& field = fields_[size_t(column)];
  const char* bytes = record + field.offset;
  const size_t width = size_t(field.def.width);
  if (VisualFoxPro(version_) && width == 4) {
    // Blanks are what a record appended by a writer that knew no binary pointers holds.
    if (std::memcmp(bytes, "    ", 4) == 0) return 0;
    return Le32(bytes);
  }
  size_t begin = 0;
  size_t end = width;
  auto blank = [](char c) { return c == ' ' || c == '\0'; };
  while (begin < end && blank(bytes[begin])) ++begin;
  while (end > begin && blank(bytes[end - 1])) --end;
  uint64_t block = 0;
  bool digits = end - begin <= 10;
  for (size_t i = begin; digits && i < end; ++i) {
    digits = bytes[i] >= '0' && bytes[i] <= '9';
    block = block * 10 + uint64_t(bytes[i] - '0');
  }
  if (!digits) {
    RaiseFor(ErrorKind::kCorrupt, where.operation, where.table, field.def.name,
             table_path_ + ": record " + std::to_string(where.record) + ": \"" +
                 std::string(bytes, width) + "\" is not a memo block number");
  }
  return block;
}

void PutNoMemo(uint8_t version, const ColumnDef& column, char* field) {
  if (VisualFoxPro(version) && column.width == 4) {
    std::memset(field, 0, 4);
  } else {
    std::memset(field, ' ', size_t(column.width));
  }
}

void MemoFile::PutPointer(int column, uint64_t block, char* record) const {
  const Field& field = fields_[size_t(column)];
  char* out = record + field.offset;
  const size_t width = size_t(field.def.width);
  PutNoMemo(version_, field.def, out);
  if (block == 0) return;
  if (VisualFoxPro(version_) && width == 4) {
    std::memcpy(out, Le32Bytes(uint32_t(block)).data(), 4);
    return;
  }
  std::string digits = std::to_string(block);  // CheckBlocks made sure it fits
  std::memcpy(out + width - digits.size(), digits.data(), digits.size());
}

void MemoFile::Blank(char* record) const {
  for (size_t i = 0; i < uses_.size(); ++i) {
    if (uses_[i] != MemoUse::kNone) PutPointer(int(i), 0, record);
  }
}

std::string MemoFile::Read(int column, const char* record, const Place& where) {
  if (uses_[size_t(column)] == MemoUse::kBinary) RefuseBinary(where.operation, where, column);
  const uint64_t block = Pointer(column, record, where);
  if (block == 0) return "";
  Open(column, where);
  const std::string shown = "memo block " + std::to_string(block);
  if (block < header_.first_block) Damaged(where, column, shown + " lies in the file's header");
  const uint64_t at = block * header_.block_size;
  auto past_end = [&] {
    FileInfo st;
    std::string blocks;
    if (os_.Stat(fd_.get(), &st) == 0) {
      blocks = ", which has " + std::to_string(BlocksOf(st.size, header_.block_size)) + " blocks";
    }
    Damaged(where, column, shown + " is past the end of the memo file" + blocks);
  };
  auto read = [&](char* into, size_t size, uint64_t offset) {
    return ReadAt(os_, fd_.get(), into, size, offset, where.operation, where.table, path_);
  };

  if (kind_ == Kind::kDbase3) {
    // The text is every byte up to the end mark, however many blocks that takes.
    std::string text;
    size_t want = kFirstRead;
    for (uint64_t offset = at;;) {
      size_t old = text.size();
      text.resize(old + want);
      size_t got = read(text.data() + old, want, offset);
      auto end =
          std::find(text.begin() + ptrdiff_t(old), text.begin() + ptrdiff_t(old + got), kMemoEnd);
      if (end != text.begin() + ptrdiff_t(old + got)) {
        text.erase(end, text.end());
        return text;
      }
      text.resize(old + got);
      if (got < want) {
        if (text.empty()) past_end();
        Damaged(where, column, shown + " has no end mark 0x1A before the end of the file");
      }
      offset += got;
      want = std::min(want * 2, kLargestRead);
    }
  }

  char head[kFirstRead];
  const size_t got = read(head, sizeof head, at);
  if (got == 0) past_end();
  if (got < 8) Damaged(where, column, shown + " ends inside its 8-byte header");
  uint64_t length = 0;
  if (kind_ == Kind::kDbase4) {
    if (std::memcmp(head, kDbase4Mark, 4) != 0) {
      Damaged(where, column, shown + " does not start with FF FF 08 00");
    }
    uint32_t total = Le32(head + 4);
    if (total < 8) {
      Damaged(where, column,
              shown + " gives the length " + std::to_string(total) + ", less than its 8 bytes");
    }
    length = total - 8;
  } else {
    uint32_t type = Be32(head);
    if (type != kFoxProText) {
      Damaged(where, column, shown + " holds no text (type " + std::to_string(type) + ")");
    }
    length = Be32(head + 4);
  }
  const size_t in_head = got - 8;
  if (length <= in_head) return std::string(head + 8, size_t(length));
  // A length past the end of the file is damage; it is not allocated.
  FileInfo st;
  if (int err = os_.Stat(fd_.get(), &st); err != 0) {
    Raise(PosixError(where.operation, where.table, path_, "cannot examine the memo file", err));
  }
  auto runs_past = [&] {
    Damaged(where, column,
            shown + " gives the length " + std::to_string(length) +
                ", which runs past the end of the file");
  };
  if (at + 8 + length > st.size) runs_past();
  std::string text(head + 8, in_head);
  text.resize(size_t(length));
  size_t rest = size_t(length) - in_head;
  if (read(text.data() + in_head, rest, at + 8 + in_head) != rest) runs_past();
  return text;
}

// What refuses a text whatever the file's blocks: the file opened for reading only, a byte or
// a length the layout cannot hold.
void MemoFile::CheckText(int column, std::string_view stored, const Place& where) const {
  const std::string& name = fields_[size_t(column)].def.name;
  auto refuse = [&](std::string why) {
    RaiseFor(ErrorKind::kArgument, where.operation, where.table, name,
             "record " + std::to_string(where.record) + ": " + std::move(why));
  };
  if (!fd_writable_) {
    RaiseFor(ErrorKind::kIo, where.operation, where.table, name,
             path_ + ": the memo file could be opened for reading only");
  }
  if (kind_ == Kind::kDbase3 && stored.find(kMemoEnd) != std::string_view::npos) {
    refuse("a dBase III memo cannot hold the byte 0x1A, which ends its text");
  }
  if (uint64_t(stored.size()) + 8 > kLastBlock) {
    refuse("a text of " + std::to_string(stored.size()) + " bytes is longer than a memo holds");
  }
}

// The text's first block is named by the record, and the block past its last one by the
// header's next-free pointer: both must be numbers they can hold.
void MemoFile::CheckBlocks(int column, uint64_t first, uint64_t end, const Place& where) const {
  const Field& field = fields_[size_t(column)];
  uint64_t last_named = kLastBlock;
  if (!(VisualFoxPro(version_) && field.def.width == 4) && field.def.width < 10) {
    last_named = uint64_t(kPowersOfTen[field.def.width]) - 1;
  }
  if (end > kLastBlock || first > last_named) {
    RaiseFor(ErrorKind::kArgument, where.operation, where.table, field.def.name,
             path_ + ": record " + std::to_string(where.record) +
                 ": the memo file is full: the text would take blocks " + std::to_string(first) +
                 " to " + std::to_string(end - 1) + ", beyond the blocks a record can point to");
  }
}

std::string MemoFile::Blocks(std::string_view stored, uint64_t block_size) const {
  std::string out;
  switch (kind_) {
    case Kind::kDbase3:
      out.assign(stored);
      out += std::string(2, kMemoEnd);
      break;
    case Kind::kDbase4:
      out.assign(kDbase4Mark, 4);
      out += Le32Bytes(uint32_t(stored.size() + 8));
      out += stored;
      break;
    case Kind::kFoxPro:
      out = Be32Bytes(kFoxProText) + Be32Bytes(uint32_t(stored.size()));
      out += stored;
      break;
  }
  out.resize(size_t(BlocksOf(out.size(), block_size) * block_size), '\0');
  return out;
}

// New blocks go at the end of the file, whatever the header's next free block says: below the
// end it may name blocks that a writer wrote before it died without moving it, or the chain of
// free blocks dBase IV keeps there, which this writer does not keep; past the end lies
// nothing, and a damaged pointer far past it would make the file enormous.
uint64_t MemoFile::FirstFree(const Header& header, const Place& where) {
  FileInfo st;
  if (int err = os_.Stat(fd_.get(), &st); err != 0) {
    Raise(PosixError(where.operation, where.table, path_, "cannot examine the memo file", err));
  }
  return std::max(BlocksOf(st.size, header.block_size), header.first_block);
}

void MemoFile::CheckWrite(int column, std::string_view stored, const Place& where) {
  if (uses_[size_t(column)] == MemoUse::kBinary) RefuseBinary(where.operation, where, column);
  // An empty text is no memo: the record points to none, and the memo file is not needed.
  if (stored.empty()) return;
  Open(column, where);
  CheckText(column, stored, where);
  Header h = ReadHeader(column, where, true);
  uint64_t first = FirstFree(h, where);
  CheckBlocks(column, first, first + Blocks(stored, h.block_size).size() / h.block_size, where);
}

void MemoFile::Write(const std::map<int, std::string>& texts, char* record, const Place& where) {
  std::map<int, uint64_t> first_blocks;
  int written = -1;  // a column whose text goes into the file
  for (const auto& [column, text] : texts) {
    if (uses_[size_t(column)] == MemoUse::kBinary) RefuseBinary(where.operation, where, column);
    if (!text.empty()) written = column;
  }
  if (written >= 0) {
    Open(written, where);
    for (const auto& [column, text] : texts) CheckText(column, text, where);
    const Header h = ReadHeader(written, where, true);
    const uint64_t start = FirstFree(h, where);
    uint64_t next = start;
    std::string bytes;
    for (const auto& [column, text] : texts) {
      if (text.empty()) continue;
      std::string blocks = Blocks(text, h.block_size);
      uint64_t count = blocks.size() / h.block_size;
      CheckBlocks(column, next, next + count, where);
      first_blocks[column] = next;
      next += count;
      bytes += blocks;
    }
    // The blocks, then the pointer past them; the record, which points into them, comes last.
    WriteAt(os_, fd_.get(), bytes.data(), bytes.size(), start * h.block_size, where.operation,
            where.table, path_);
    std::string pointer =
        kind_ == Kind::kFoxPro ? Be32Bytes(uint32_t(next)) : Le32Bytes(uint32_t(next));
    WriteAt(os_, fd_.get(), pointer.data(), pointer.size(), 0, where.operation, where.table, path_);
    SyncData(os_, fd_.get(), where.operation, where.table, path_);
  }
  for (const auto& [column, text] : texts) {
    auto it = first_blocks.find(column);
    PutPointer(column, it == first_blocks.end() ? 0 : it->second, record);
  }
}

uint8_t VersionWithMemo(uint8_t version) {
  switch (version) {
    case 0x03:
      return 0x83;
    case 0x83:
    case 0x8B:
    case 0xCB:
    case 0xF5:
    case 0x30:
    case 0x31:
    case 0x32:
      return version;
    default:
      return 0;
  }
}

std::string ExistingMemoFile(const Dir& dir, const std::string& table_file,
                             std::string_view operation, std::string_view table) {
  const Stem stem = StemOf(table_file);
  std::vector<std::string> found;
  for (const std::string& entry : dir.List(operation, table)) {
    for (std::string_view extension : {"dbt", "fpt"}) {
      if (EqualsIgnoreCase(entry, stem.name + "." + std::string(extension))) {
        found.push_back(entry);
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found.empty() ? "" : found.front();
}

std::string NewMemoFileName(const std::string& table_path, uint8_t version) {
  return WithExtension(StemOf(table_path), PrimaryExtension(version));
}

std::string NewMemoFileBytes(uint8_t version) {
  std::string out(kMemoHeaderSize, '\0');
  if (FoxProFamily(version)) {
    std::memcpy(out.data(), Be32Bytes(uint32_t(kMemoHeaderSize / kNewFoxProBlockSize)).data(), 4);
    out[6] = char(kNewFoxProBlockSize >> 8);
    out[7] = char(kNewFoxProBlockSize & 0xFF);
    return out;
  }
  std::memcpy(out.data(), Le32Bytes(1).data(), 4);
  if (DbaseIv(version)) {
    out[20] = char(kDbase3BlockSize & 0xFF);
    out[21] = char(kDbase3BlockSize >> 8);
  }
  return out;
}

}  // namespace fl::host::dbf
