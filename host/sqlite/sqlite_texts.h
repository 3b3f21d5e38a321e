// Internal to the SQLite store: how the database holds its texts, and their conversion to the
// library's code page at the store's edge.
//
// SQLite's own rule is that TEXT is UTF-8, and that is how the store writes it. A database the
// store writes carries a mark in its header (SQLite's application_id): kTextMark, "texts in
// UTF-8". Databases without a mark come from elsewhere:
// - version 0.1.0 of the store, which wrote the library's code page 852 bytes as TEXT;
// - another program, which wrote UTF-8, as SQLite asks.
// The two are told apart by what the texts are, over the whole database:
// - a text that is not valid UTF-8 says code page 852: UTF-8 cannot hold it;
// - a text of valid UTF-8 with characters beyond ASCII, all of which code page 852 holds,
//   says UTF-8: Polish text in code page 852 is valid UTF-8 only by rare chance, and then
//   stands for characters code page 852 lacks (box drawing, Cyrillic, CJK);
// - ASCII says nothing, nor does valid UTF-8 holding a character code page 852 lacks (read as
//   UTF-8, that text is then refused by name, never read as other letters).
// Texts that say code page 852, and none that says UTF-8: the database is code page 852. Both:
// its texts cannot be read (kMixed), and it is refused by name. Otherwise it is UTF-8.
// An unmarked database is read as it is until the store's first write to it; that write's
// transaction first converts every code page 852 text to UTF-8 and sets the mark, so that the
// conversion and the write are stored together or not at all. A database that carries another
// program's application_id is UTF-8 and keeps its mark.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "firma/host/sql/sql_table.h"
#include "firma/host/store_errors.h"

namespace fl::host::sqlite {

class Connection;
struct Cell;

// The mark of a database whose texts are UTF-8, as the store writes them: "FLU8".
inline constexpr int32_t kTextMark = 0x464C5538;

// How an unmarked database holds its texts.
struct UnmarkedTexts {
  enum class Form { kUtf8, kCp852, kMixed };
  Form form = Form::kUtf8;
  // kMixed: where a text of each kind was found first, "FIRMA record 2 NAZWASKR".
  std::string cp852_at;
  std::string utf8_at;
};

// Reads every text of the unmarked database and decides how it holds them. Raises as the
// database does when it cannot be read.
UnmarkedTexts ScanUnmarked(Connection& db, const sql::Place& place);

// Inside a write transaction: sets the mark on an unmarked database, first converting every
// text of a code page 852 one to UTF-8. Raises (kind corrupt, naming the database) for a
// database of mixed texts, and as the database does when it cannot be written; the caller
// rolls the transaction back then.
void MarkTexts(Connection& db, const sql::Place& place);

// The library's form (code page 852) of a stored value of a column of that kind: texts, and the
// bytes of a string column, converted from UTF-8; anything else as it is. Raises (kind corrupt,
// naming the database, table, record and column) when the text is not valid UTF-8 or holds a
// character code page 852 lacks, naming the bytes or the character; and, for a row of a
// database of mixed texts (`mixed`), when it holds anything beyond ASCII, naming where a text
// of each kind was found.
Cell LibraryCell(const Cell& stored, char kind, std::string_view column, const RecordPlace& place,
                 const UnmarkedTexts* mixed);

}  // namespace fl::host::sqlite
