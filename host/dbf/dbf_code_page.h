// The code pages of DBF tables: what a table's texts are stored in, and the one conversion
// between that and code page 852, the library's. Internal to the DBF host.
//
// A table's code page is decided once, when it is first needed (the first text read or
// written, a filter on a text column, a field name outside ASCII), from:
//   - the header's language-driver byte (offset 29): 0x64 852, 0xC8 1250, 0x69 Mazovia,
//     0x01 437, 0x02 850, 0x65 866, 0x03 1252, and the bytes of single countries whose
//     tables are in one of these (0x23 Polish, 0x1F Czech: 852; CodePageOfDriver lists
//     them); 0x00 names none (unmarked);
//   - a .cpg file beside the table (<name>.cpg, found without regard to letter case, confined
//     to the data set as the table is), as map programs write it: "1250", "CP1250",
//     "ANSI 1250", "windows-1250", "852", "OEM 852", "UTF-8", "mazovia", in any letter case;
//   - the data set's code page of unmarked tables (DbfOptions::unmarked).
// A byte and a .cpg that name the same code page agree; a .cpg decides for an unmarked table
// and for 0x57, the mark of "the Windows code page of the computer that wrote it" (without a
// .cpg such a table is refused, as no code page is named). A byte and a .cpg that name two
// code pages, a byte or a .cpg this program does not know, refuse the table's texts with an
// error naming both or the one: its numbers, dates and logicals stay readable. Nothing is
// guessed.
//
// Code page 852 is stored as it is: reading and writing copy bytes. The other single-byte
// code pages go through two 256-entry tables. UTF-8 (named by a .cpg) is decoded and
// encoded; a text column's width counts bytes there, so a text that fits the column in code
// page 852 may not fit it in UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "firma/host/dbf/dbf_backend.h"
#include "firma/host/dbf/dbf_format.h"

namespace fl::host::dbf {

class DataSet;
struct SingleByte;

// "852", "1250", "Mazovia", "437", "850", "866", "1252", "UTF-8": as messages name it.
std::string_view CodePageName(CodePage page);
// The code page a header's language-driver byte names; nothing for 0x00, 0x57 and every byte
// this program does not know.
std::optional<CodePage> CodePageOfDriver(uint8_t driver);
// The code page a .cpg file's text names (blanks and a UTF-8 byte-order mark around it
// ignored); nothing when this program does not know it.
std::optional<CodePage> CodePageOfName(std::string_view text);

// The texts of one table: the code page they are stored in, and the conversion every text
// read from or written to the table goes through (its text columns, and any other text the
// table keeps, such as memo texts). A table whose code page is refused has a TableText that
// raises at every conversion.
class TableText {
 public:
  explicit TableText(CodePage page);
  // Every conversion raises an error of kind corrupt whose description is `why`.
  static TableText Refused(std::string why);

  bool refused() const { return !refused_.empty(); }
  CodePage page() const { return page_; }
  // True when stored bytes are the library's text as they are (code page 852): readers may
  // copy them without calling Read.
  bool as_stored() const { return !refused() && page_ == CodePage::k852; }

  // The library's text of the stored bytes `stored` (all of them: a text column's width, a
  // memo's text). Single-byte code pages keep the length; UTF-8 may give fewer bytes.
  // Raises an error of kind corrupt naming the file, table, column and record for a
  // character code page 852 lacks, a byte the code page leaves undefined, bytes that are not
  // UTF-8, or a refused code page.
  std::string Read(std::string_view stored, const Place& where, std::string_view column) const;
  // The stored bytes of the library's text `text`. Raises an error of kind argument naming
  // the table, column and record for a character the table's code page lacks, of kind
  // corrupt for a refused code page.
  std::string Write(std::string_view text, const Place& where, std::string_view column) const;
  // The stored bytes of `text`, for comparing with stored bytes; nothing when the code page
  // lacks one of its characters (so no stored text can equal it). Raises as Read for a
  // refused code page.
  std::optional<std::string> StoredForm(std::string_view text, const Place& where,
                                        std::string_view column) const;
  // The library's text of the name in field descriptor `number` (counted from 1). Raises an
  // error of kind corrupt naming the file and the descriptor when code page 852 cannot hold
  // it or the code page is refused.
  std::string Name(std::string_view stored, size_t number, const Place& where) const;
  // Raises the error of kind corrupt that says why the texts are refused (refused() is true).
  [[noreturn]] void RaiseRefused(const Place& where, std::string_view column) const;

 private:
  TableText() = default;

  CodePage page_ = CodePage::k852;
  const SingleByte* single_ = nullptr;  // the tables of a single-byte code page but 852
  std::string refused_;  // non-empty: why the table's texts are neither read nor written
};

// A .cpg file as found beside a table.
struct CodePageFile {
  std::string path;  // for messages
  std::string text;  // its first bytes, as stored
};

// The TableText of a table whose header holds `driver`, with `cpg` beside it and `unmarked`
// the data set's code page of unmarked tables; `file` is the table's path, for messages.
TableText DecideTableText(uint8_t driver, const std::optional<CodePageFile>& cpg, CodePage unmarked,
                          std::string_view file);

// The .cpg file beside the table file `table_path`, read; nothing when there is none. Raises
// an error of kind io when it is there and cannot be read, of kind argument when it lies
// outside the data set or is not a regular file (a FIFO is never waited on).
std::optional<CodePageFile> ReadCodePageFile(const DataSet& data, const std::string& table_path,
                                             std::string_view operation, std::string_view table);

// The code page of one open table, decided at the first call of For and kept.
class TableCodePage {
 public:
  // Finds the .cpg beside the table; raises as ReadCodePageFile.
  using FindFile = std::function<std::optional<CodePageFile>(const Place& where)>;

  // A table beside which no .cpg is looked for, whose unmarked texts are in code page 852.
  TableCodePage() = default;
  TableCodePage(CodePage unmarked, FindFile find) : unmarked_(unmarked), find_(std::move(find)) {}

  // The table's texts, for the header's byte `driver`; `where` names the table's file and
  // the operation that asks. An error finding the .cpg is raised and nothing is kept, so the
  // next call tries again.
  const TableText& For(uint8_t driver, const Place& where);

 private:
  CodePage unmarked_ = CodePage::k852;
  FindFile find_;
  std::optional<TableText> decided_;
};

}  // namespace fl::host::dbf
