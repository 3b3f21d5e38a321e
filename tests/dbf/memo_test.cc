// Memo columns: their texts read from the memo file of each layout, damage reported as an error
// of the column naming the memo file, writes into new blocks in a crash-safe order, structure
// updates that keep memo files whole, the selection taking a memo, and the texts python3-dbfread
// reads from the same files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "firma/host/dbf/dbf_paths.h"
#include "firma/host/dbf/dbf_structure.h"
#include "firma/host/memory/memory_host.h"
#include "firma/selection/application.h"
#include "firma/selection/wybierz_ta_firme.h"
#include "firma/tests/dbf/dbf_test_support.h"

namespace fl::testing {
namespace {

using host::Cursor;

std::unique_ptr<Cursor> OpenOk(host::Backend& b, std::string_view name) {
  host::Opened opened = b.Open(name);
  std::unique_ptr<Cursor> c = std::move(opened.cursor);
  EXPECT_NE(c, nullptr) << opened.absent.Message();
  return c;
}

// A dialect of table and memo file.
struct Dialect {
  std::string name;
  uint8_t version;
  RawMemoLayout layout;
  std::string memo;  // the memo file's name beside t.dbf
  uint32_t block_size;
  bool binary_pointers;
};

const Dialect kDialects[] = {
    {"dBase III", 0x83, RawMemoLayout::kDbase3, "t.dbt", 512, false},
    {"dBase III without the memo flag", 0x03, RawMemoLayout::kDbase3, "T.DBT", 512, false},
    {"dBase IV", 0x8B, RawMemoLayout::kDbase4, "t.dbt", 512, false},
    {"dBase IV, blocks of 1024", 0x8B, RawMemoLayout::kDbase4, "t.Dbt", 1024, false},
    {"dBase IV without the memo flag", 0x03, RawMemoLayout::kDbase4, "t.dbt", 512, false},
    {"FoxPro", 0xF5, RawMemoLayout::kFoxPro, "t.fpt", 64, false},
    {"FoxPro, blocks of 512", 0xF5, RawMemoLayout::kFoxPro, "T.FPT", 512, false},
    {"Visual FoxPro", 0x30, RawMemoLayout::kFoxPro, "t.fpt", 64, true},
    {"Visual FoxPro, blocks of 32", 0x31, RawMemoLayout::kFoxPro, "t.FPT", 32, true},
};

std::string Pointer(const Dialect& d, uint32_t block) {
  if (d.binary_pointers) return VfpMemoPointer(block);
  return block == 0 ? std::string(10, ' ') : MemoPointer(block);
}

std::vector<RawColumn> Columns(const Dialect& d) {
  return {{"NAZWA", 'C', 6}, {"NOTATKI", 'M', d.binary_pointers ? 4 : 10}};
}

// Texts of one block and of several, code page 852 letters, line breaks, trailing blanks and
// the empty text.
const std::vector<std::string> kTexts = {
    "Art. 43 ust. 1 pkt 37 ustawy o VAT",
    "\x9D\xA2\x64\xAB \xA5\x88\xA9\xBE\xAB  ",  // "Łódź ąłężź  " in code page 852
    std::string(700, 'x') + " koniec",         "wiersz 1\r\nwiersz 2", "",
};

// t.dbf with one record per text and a last one pointing to no memo, and its memo file.
void WriteMemoTable(const DataSetDir& dir, const Dialect& d,
                    const std::vector<std::string>& texts = kTexts) {
  RawMemo memo = RawMemoFile(d.layout, texts, d.block_size);
  std::vector<std::vector<std::string>> records;
  for (size_t i = 0; i < texts.size(); ++i) {
    records.push_back({"r" + std::to_string(i + 1), Pointer(d, memo.blocks[i])});
  }
  records.push_back({"pusty", Pointer(d, 0)});
  dir.Put("2024/t.dbf", RawTable(Columns(d), records, d.version));
  dir.Put("2024/" + d.memo, memo.bytes);
}

std::vector<std::string> MemoTexts(host::Backend& b) {
  std::vector<std::string> out;
  auto c = OpenOk(b, "T");
  for (; c && !c->Eof(); c->Skip()) out.push_back(c->Get(1).AsString());
  return out;
}

std::vector<std::string> Expected(const std::vector<std::string>& texts) {
  std::vector<std::string> out = texts;
  out.push_back("");
  return out;
}

TEST(DbfMemo, TextsOfEveryLayoutAreRead) {
  for (const Dialect& d : kDialects) {
    SCOPED_TRACE(d.name);
    DataSetDir dir;
    WriteMemoTable(dir, d);
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    auto c = OpenOk(*backend, "T");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->columns()[1], (host::ColumnDef{"NOTATKI", 'M', d.binary_pointers ? 4 : 10, 0}));
    EXPECT_THAT(MemoTexts(*backend), ::testing::ElementsAreArray(Expected(kTexts)));
    // A lookup compares the texts, not the pointers.
    auto found = backend->Query("FROM T WHERE NOTATKI={1}", Str(kTexts[3]));
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(Equal(found->Get(0), Str("r4    ")));
    EXPECT_EQ(backend->Query("FROM T WHERE NOTATKI={1}", Str(MemoPointer(1))), nullptr);
  }
}

// Other writers store the block number left-aligned, with leading zeros, or leave NULs for no
// memo; a Visual FoxPro record appended by a writer that knew no binary pointers holds blanks.
TEST(DbfMemo, PointersAsOtherWritersStoreThem) {
  struct Case {
    uint8_t version;
    std::string pointer;
    std::string text;
  };
  const Case cases[] = {
      {0x83, "0000000001", "pierwszy"},   {0x83, "1         ", "pierwszy"},
      {0x83, "  2       ", "drugi"},      {0x83, std::string(10, '\0'), ""},
      {0x83, "         0", ""},           {0x30, "    ", ""},
      {0x30, VfpMemoPointer(2), "drugi"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(Repr(Str(k.pointer)));
    const bool vfp = k.version == 0x30;
    DataSetDir dir;
    RawMemo memo = RawMemoFile(vfp ? RawMemoLayout::kFoxPro : RawMemoLayout::kDbase3,
                               {"pierwszy", "drugi"}, vfp ? 512 : 0);
    dir.Put("2024/t.dbf", RawTable({{"NOTATKI", 'M', vfp ? 4 : 10}}, {{k.pointer}}, k.version));
    dir.Put(vfp ? "2024/t.fpt" : "2024/t.dbt", memo.bytes);
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    auto c = OpenOk(*backend, "T");
    EXPECT_TRUE(Equal(c->Get(0), Str(k.text))) << Repr(c->Get(0));
  }
}

// A memo that cannot be read is an error of that column naming the memo file, raised when the
// column is read: the table opens, its other columns and the memos of other records read.
TEST(DbfMemo, DamageIsAnErrorOfTheColumnNamingTheMemoFile) {
  auto le32 = [](uint32_t v) { return VfpMemoPointer(v); };
  auto with = [](std::string bytes, size_t at, const std::string& part) {
    if (bytes.size() < at + part.size()) bytes.resize(at + part.size(), '\0');
    bytes.replace(at, part.size(), part);
    return bytes;
  };
  const std::string header3 = RawMemoFile(RawMemoLayout::kDbase3, {}).bytes;
  const std::string header4 = RawMemoFile(RawMemoLayout::kDbase4, {}).bytes;
  const std::string fox = RawMemoFile(RawMemoLayout::kFoxPro, {"abc"}, 64).bytes;
  struct Case {
    std::string name;
    uint8_t version;
    std::string memo_name;  // empty: no memo file
    std::string memo;
    std::string pointer;
    std::string message;  // after "FIELD T.NOTATKI: <year directory>/"
  };
  const Case cases[] = {
      {"no memo file", 0x83, "", "", MemoPointer(1),
       "t.dbt: record 1: the memo file does not exist"},
      {"no memo file of a FoxPro table", 0xF5, "", "", MemoPointer(8),
       "t.fpt: record 1: the memo file does not exist"},
      {"block past the end", 0x83, "t.dbt", RawMemoFile(RawMemoLayout::kDbase3, {"a"}).bytes,
       MemoPointer(5),
       "t.dbt: record 1: memo block 5 is past the end of the memo file, which "
       "has 2 blocks"},
      {"block past the end of a FoxPro file", 0xF5, "t.fpt", fox, MemoPointer(90),
       "t.fpt: record 1: memo block 90 is past the end of the memo file, which has 9 blocks"},
      {"dBase III text without its end", 0x83, "t.dbt",
       header3 + "bez ko\xA4"
                 "ca",
       MemoPointer(1),
       "t.dbt: record 1: memo block 1 has no end mark 0x1A before the end of the file"},
      {"dBase IV block without its mark", 0x8B, "t.dbt", header4 + std::string(512, 'x'),
       MemoPointer(1), "t.dbt: record 1: memo block 1 does not start with FF FF 08 00"},
      {"dBase IV length shorter than the block's header", 0x8B, "t.dbt",
       header4 + std::string("\xFF\xFF\x08\x00", 4) + le32(4) + std::string(504, '\0'),
       MemoPointer(1), "t.dbt: record 1: memo block 1 gives the length 4, less than its 8 bytes"},
      {"dBase IV length past the end", 0x8B, "t.dbt",
       header4 + std::string("\xFF\xFF\x08\x00", 4) + le32(100008) + std::string(504, 'y'),
       MemoPointer(1),
       "t.dbt: record 1: memo block 1 gives the length 100000, which runs past the end of the "
       "file"},
      {"dBase IV block size 0", 0x8B, "t.dbt", with(header4, 20, std::string(2, '\0')),
       MemoPointer(1), "t.dbt: record 1: the memo file's header gives the block size 0"},
      {"FoxPro block that holds no text", 0xF5, "t.fpt", with(fox, 512 + 3, "\x02"), MemoPointer(8),
       "t.fpt: record 1: memo block 8 holds no text (type 2)"},
      {"FoxPro length past the end", 0xF5, "t.fpt",
       with(fox, 512 + 4, std::string("\x01\x00\x00\x00", 4)), MemoPointer(8),
       "t.fpt: record 1: memo block 8 gives the length 16777216, which runs past the end of the "
       "file"},
      {"FoxPro pointer into the header", 0xF5, "t.fpt", fox, MemoPointer(3),
       "t.fpt: record 1: memo block 3 lies in the file's header"},
      {"FoxPro header cut short", 0xF5, "T.FPT", fox.substr(0, 5), MemoPointer(8),
       "T.FPT: record 1: the memo file is shorter than its 512-byte header (5 bytes)"},
      {"Visual FoxPro block past the end", 0x30, "t.fpt", fox, VfpMemoPointer(70000),
       "t.fpt: record 1: memo block 70000 is past the end of the memo file, which has 9 "
       "blocks"},
      {"a pointer that is no number", 0x83, "t.dbt", header3, "  12ab    ",
       "t.dbf: record 1: \"  12ab    \" is not a memo block number"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const bool vfp = k.version == 0x30;
    DataSetDir dir;
    dir.Put("2024/t.dbf",
            RawTable({{"NAZWA", 'C', 6}, {"NOTATKI", 'M', vfp ? 4 : 10}},
                     {{"r1", k.pointer}, {"r2", vfp ? VfpMemoPointer(0) : ""}}, k.version));
    if (!k.memo_name.empty()) dir.Put("2024/" + k.memo_name, k.memo);
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    auto c = OpenOk(*backend, "T");
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(Equal(c->Get(0), Str("r1    ")));
    ExpectRaises(ErrorKind::kCorrupt, "FIELD T.NOTATKI: " + Native(dir.year() + "/") + k.message,
                 [&] { c->Get(1); });
    c->Skip();
    EXPECT_TRUE(Equal(c->Get(1), Str("")));
  }
}

// Pictures, OLE objects and binary memos hold no text: reading or writing one is refused by
// name, whatever its pointer.
TEST(DbfMemo, BinaryMemosAreRefusedByName) {
  struct Case {
    uint8_t version;
    RawColumn column;
    std::string pointer;
    bool binary_flag = false;
  };
  const Case cases[] = {
      {0x8B, {"OBRAZ", 'G', 10}, MemoPointer(1)},
      {0x8B, {"OBRAZ", 'B', 10}, MemoPointer(1)},
      {0xF5, {"OBRAZ", 'P', 10}, ""},
      {0x30, {"OBRAZ", 'W', 4}, VfpMemoPointer(8)},
      {0x30, {"OBRAZ", 'M', 4}, VfpMemoPointer(8), true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(1, k.column.kind) + (k.binary_flag ? " binary" : ""));
    DataSetDir dir;
    std::string table = RawTable({k.column}, {{k.pointer}}, k.version);
    if (k.binary_flag) table[32 + 18] = 0x04;
    std::string path = dir.Put("2024/t.dbf", table);
    dir.Put("2024/t.dbt", RawMemoFile(RawMemoLayout::kDbase4, {"\x89PNG"}).bytes);
    dir.Put("2024/t.fpt", RawMemoFile(RawMemoLayout::kFoxPro, {"\x89PNG"}).bytes);
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    auto c = OpenOk(*backend, "T");
    const std::string why = ": record 1: column OBRAZ is a binary memo (" +
                            std::string(1, k.column.kind) +
                            "), which holds no text; it is neither read nor written here";
    ExpectRaises(ErrorKind::kRuntime, "FIELD T.OBRAZ" + why, [&] { c->Get(0); });
    ASSERT_TRUE(c->Lock());
    ExpectRaises(ErrorKind::kRuntime, "REPLACE T.OBRAZ" + why, [&] { c->Put(0, Str("tekst")); });
    c->Unlock();
    EXPECT_EQ(FileContents(path), table);
  }
}

// The bytes of one new text in the layout's blocks.
std::string NewBlocks(const Dialect& d, const std::string& text) {
  RawMemo one = RawMemoFile(d.layout, {text}, d.block_size);
  return one.bytes.substr(one.blocks[0] * d.block_size);
}

uint32_t NextFree(const Dialect& d, const std::string& memo) {
  const auto* p = reinterpret_cast<const unsigned char*>(memo.data());
  if (d.layout == RawMemoLayout::kFoxPro) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A new text goes into new blocks at the end of the memo file, its header's next free block is
// moved past them, and the record points to them; the old blocks stay as they were.
TEST(DbfMemo, WritesGoIntoNewBlocksAtTheEnd) {
  const std::string text = "Nowa podstawa zwolnienia: \xA5" + std::string(600, '.');
  for (const Dialect& d : kDialects) {
    SCOPED_TRACE(d.name);
    DataSetDir dir;
    WriteMemoTable(dir, d);
    const std::string memo_path = dir.year() + "/" + d.memo;
    const std::string old_memo = FileContents(memo_path);
    const uint32_t end = uint32_t(old_memo.size() / d.block_size);
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    {
      auto c = OpenOk(*backend, "T");
      ASSERT_TRUE(c->Lock());
      c->Put(1, Str(text));
      EXPECT_TRUE(Equal(c->Get(1), Str(text))) << "while locked";
      c->Skip();
      ASSERT_TRUE(c->Lock());  // stores record 1
      c->Put(1, Str(""));      // record 2 now points to no memo
      c->Unlock();
      c->Append();
      c->Put(0, Str("nowy"));
      c->Put(1, Str("dopisany"));
      c->Unlock();
    }
    const std::string memo = FileContents(memo_path);
    EXPECT_EQ(memo.substr(4, old_memo.size() - 4), old_memo.substr(4)) << "old blocks changed";
    const std::string first = NewBlocks(d, text);
    const std::string second = NewBlocks(d, "dopisany");
    EXPECT_EQ(memo.substr(old_memo.size()), first + second);
    const uint32_t next = end + uint32_t((first.size() + second.size()) / d.block_size);
    EXPECT_EQ(NextFree(d, memo), next);
    const std::string table = FileContents(dir.year() + "/t.dbf");
    const size_t header = 32 + 2 * 32 + 1;
    const size_t record = 1 + 6 + (d.binary_pointers ? 4 : 10);
    EXPECT_EQ(table.substr(header + 7, record - 7), Pointer(d, end));
    EXPECT_EQ(table.substr(header + record + 7, record - 7), Pointer(d, 0));
    EXPECT_EQ(table.substr(header + 6 * record + 7, record - 7),
              Pointer(d, end + uint32_t(first.size() / d.block_size)));
    std::vector<std::string> texts = Expected(kTexts);
    texts[0] = text;
    texts[1] = "";
    texts.push_back("dopisany");
    EXPECT_THAT(MemoTexts(*host::dbf::NewDbfBackend(dir.Options())),
                ::testing::ElementsAreArray(texts));
  }
}

// A memo's text is in the table's code page, as its fields are: read into code page 852 and
// written back in the table's own, a character the code page lacks refused with nothing
// written.
TEST(DbfMemo, TextsAreInTheTablesCodePage) {
  const struct {
    const char* name;
    uint8_t driver;
    std::string stored;  // "Łódź" in the table's code page
    std::string lacks;   // a code page 852 character it lacks; empty for none
  } cases[] = {
      {"852", 0x64, "\x9D\xA2\x64\xAB", ""},
      {"1250", 0xC8, "\xA3\xF3\x64\x9F", "\xB0"},     // "░"
      {"Mazovia", 0x69, "\x9C\xA2\x64\xA6", "\x8B"},  // "ő"
  };
  const std::string lodz = "\x9D\xA2\x64\xAB";  // "Łódź" in code page 852
  for (const Dialect& d : {kDialects[0], kDialects[5], kDialects[7]}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(d.name + ", code page " + c.name);
      DataSetDir dir;
      WriteMemoTable(dir, d, {c.stored});
      std::string table = FileContents(dir.year() + "/t.dbf");
      table[29] = char(c.driver);
      dir.Put("2024/t.dbf", table);
      auto backend = host::dbf::NewDbfBackend(dir.Options());
      auto cursor = OpenOk(*backend, "T");
      EXPECT_TRUE(Equal(cursor->Get(1), Str(lodz))) << Repr(cursor->Get(1));
      ASSERT_TRUE(cursor->Lock());
      cursor->Put(1, Str(lodz + " i \xA5"));  // "ą"
      cursor->Unlock();
      const std::string memo = FileContents(dir.year() + "/" + d.memo);
      EXPECT_NE(memo.find(c.stored + " i "), std::string::npos) << "not stored in its code page";
      if (c.lacks.empty()) continue;
      ASSERT_TRUE(cursor->Lock());
      std::optional<Error> refused = RaisedIfAny([&] { cursor->Put(1, Str("x" + c.lacks)); });
      cursor->Unlock();
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->kind, ErrorKind::kArgument);
      EXPECT_EQ(refused->column, "NOTATKI");
      EXPECT_EQ(FileContents(dir.year() + "/" + d.memo), memo) << "a refused text was written";
    }
  }
}

// New texts go at the end of the file, whatever the header's next free block says: blocks
// that a writer wrote before it died, without moving the pointer past them, are not taken for
// free ones, and a pointer far past the end does not make the file enormous.
TEST(DbfMemo, NewBlocksGoAtTheEndOfTheFileWhateverTheHeaderSays) {
  const Dialect& d = kDialects[0];
  DataSetDir dir;
  WriteMemoTable(dir, d, {"stary"});
  std::string memo = FileContents(dir.year() + "/t.dbt");
  memo += std::string(700, 'z');  // two blocks of a writer that died
  dir.Put("2024/t.dbt", memo);
  auto backend = host::dbf::NewDbfBackend(dir.Options());
  {
    auto c = OpenOk(*backend, "T");
    ASSERT_TRUE(c->Lock());
    c->Put(1, Str("nowy"));
    c->Unlock();
  }
  std::string after = FileContents(dir.year() + "/t.dbt");
  EXPECT_EQ(after.substr(4, memo.size() - 4), memo.substr(4));
  EXPECT_EQ(NextFree(d, after), 5u);
  EXPECT_EQ(FileContents(dir.year() + "/t.dbf").substr(32 + 64 + 1 + 7, 10), MemoPointer(4));
  EXPECT_THAT(MemoTexts(*backend), ::testing::ElementsAre("nowy", ""));

  after.replace(0, 4, std::string("\x00\x00\x00\x40", 4));  // block 1073741824
  dir.Put("2024/t.dbt", after);
  {
    auto c = OpenOk(*backend, "T");
    ASSERT_TRUE(c->Lock());
    c->Put(1, Str("jeszcze nowszy"));
    c->Unlock();
  }
  EXPECT_EQ(FileContents(dir.year() + "/t.dbt").size(), 6u * 512);
  EXPECT_EQ(NextFree(d, FileContents(dir.year() + "/t.dbt")), 6u);
  EXPECT_THAT(MemoTexts(*backend), ::testing::ElementsAre("jeszcze nowszy", ""));
}

// The memo's blocks and the header's pointer are written under the append lock and synced,
// before the record that points to them is written; the header's date goes once, just before
// the record, and the record is synced before the unlock reports it stored.
TEST(DbfMemo, BlocksAndPointerAreWrittenUnderTheAppendLockAndSyncedBeforeTheRecord) {
  const Dialect& d = kDialects[0];
  DataSetDir dir;
  WriteMemoTable(dir, d, {"stary"});
  auto backend = host::dbf::NewDbfBackend(dir.Options(&LoggedCalls()));
  auto c = OpenOk(*backend, "T");
  ASSERT_TRUE(c->Lock());
  c->Put(1, Str("nowy"));
  TakeCallLog();
  c->Unlock();
  std::vector<std::string> writes;
  for (const std::string& call : TakeCallLog()) {
    if (call.rfind("WriteAt", 0) == 0 || call.rfind("Lock", 0) == 0 ||
        call.rfind("Unlock", 0) == 0 || call == "SyncData") {
      writes.push_back(call);
    }
  }
  // The memo's block, the memo file's next free block, synced, then the table's date and the
  // record last, synced.
  EXPECT_THAT(writes, ::testing::ElementsAre("Lock write 1000000000+1", "WriteAt 512 at 1024",
                                             "WriteAt 4 at 0", "SyncData", "WriteAt 3 at 1",
                                             "WriteAt 10 at 104", "SyncData", "Unlock 1000000001+1",
                                             "Unlock 1000000000+1"));
}

// A memo write that is refused writes nothing: neither the table nor the memo file changes, and
// a record appended for it is withdrawn.
TEST(DbfMemo, RefusedWritesWriteNothing) {
  struct Case {
    std::string name;
    std::function<void(const DataSetDir&)> prepare;
    Value value;
    bool append;
    ErrorKind kind;
    std::string message;  // "{dir}" is the year's directory
  };
  const Case cases[] = {
      {"a number", nullptr, Int(7), false, ErrorKind::kArgument,
       "REPLACE T.NOTATKI: record 1: expected string, got number"},
      {"a number into an appended record", nullptr, Int(7), true, ErrorKind::kArgument,
       "REPLACE T.NOTATKI: record 3: expected string, got number"},
      {"the end mark of dBase III", nullptr,
       Str("a\x1A"
           "b"),
       false, ErrorKind::kArgument,
       "REPLACE T.NOTATKI: record 1: a dBase III memo cannot hold the byte 0x1A, which ends its "
       "text"},
      {"an index of another program", [](const DataSetDir& dir) { dir.Put("2024/T.CDX", "index"); },
       Str("nowy"), false, ErrorKind::kRuntime,
       "REPLACE T.NOTATKI: index file {dir}/T.CDX is not kept up to date by this program, so the "
       "table is not written"},
      {"a missing memo file",
       [](const DataSetDir& dir) { std::remove((dir.year() + "/t.dbt").c_str()); }, Str("nowy"),
       true, ErrorKind::kCorrupt,
       "REPLACE T.NOTATKI: {dir}/t.dbt: record 3: the memo file does not exist"},
      {"a full memo file",
       [](const DataSetDir& dir) {
         // Four digits name the blocks up to 9999, and the file holds 10000.
         dir.Put("2024/t.dbf", RawTable({{"NAZWA", 'C', 6}, {"NOTATKI", 'M', 4}},
                                        {{"r1", "   1"}, {"pusty", ""}}, 0x83));
         std::string memo = FileContents(dir.year() + "/t.dbt");
         memo.resize(10000 * 512, '\0');
         dir.Put("2024/t.dbt", memo);
       },
       Str("nowy"), false, ErrorKind::kArgument,
       "REPLACE T.NOTATKI: {dir}/t.dbt: record 1: the memo file is full: the text would take "
       "blocks 10000 to 10000, beyond the blocks a record can point to"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DataSetDir dir;
    WriteMemoTable(dir, kDialects[0], {"stary"});
    if (k.prepare) k.prepare(dir);
    const std::string table = FileContents(dir.year() + "/t.dbf");
    const std::string memo = FileContents(dir.year() + "/t.dbt");
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    auto c = OpenOk(*backend, "T");
    if (k.append) {
      c->Append();
    } else {
      ASSERT_TRUE(c->Lock());
    }
    std::string message = k.message;
    if (size_t at = message.find("{dir}/"); at != std::string::npos) {
      message.replace(at, 6, Native(dir.year() + "/"));
    }
    ExpectRaises(k.kind, message, [&] { c->Put(1, k.value); });
    c->Unlock();
    c.reset();
    EXPECT_EQ(FileContents(dir.year() + "/t.dbf"), table);
    EXPECT_EQ(FileContents(dir.year() + "/t.dbt"), memo);
  }
}

// A dry run's store opens everything for reading only: no memo write reaches the memo file.
TEST(DbfMemo, AReadOnlyStoreNeverWritesTheMemoFile) {
  DataSetDir dir;
  WriteMemoTable(dir, kDialects[0], {"stary"});
  const std::string memo = FileContents(dir.year() + "/t.dbt");
  host::dbf::DbfOptions options = dir.Options();
  options.read_only = true;
  auto backend = host::dbf::NewDbfBackend(options);
  auto c = OpenOk(*backend, "T");
  EXPECT_TRUE(Equal(c->Get(1), Str("stary")));
  ExpectRaises(ErrorKind::kIo,
               "RECLOCK T: " + Native(dir.year() + "/t.dbf") +
                   ": the table could be opened for reading only",
               [&] { (void)c->Lock(); });
  ExpectRaises(ErrorKind::kIo,
               "RECAPPEND T: " + Native(dir.year() + "/t.dbf") +
                   ": the table could be opened for reading only",
               [&] { c->Append(); });
  c.reset();
  EXPECT_EQ(FileContents(dir.year() + "/t.dbt"), memo);
}

// Whichever write of a memo write fails, the table and the memo file read whole afterwards:
// the record holds its old text or the whole new one, and the next write succeeds.
TEST(DbfMemo, AFailedWriteLeavesTheOldTextOrTheNew) {
  const std::string old_text = "stary tekst";
  const std::string new_text = std::string(900, 'n') + " nowy";
  for (const Dialect& d : {kDialects[0], kDialects[2], kDialects[4], kDialects[6]}) {
    for (bool append : {false, true}) {
      int failed = 0;
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE(d.name + (append ? ", appended" : "") + ", write #" + std::to_string(nth));
        DataSetDir dir;
        WriteMemoTable(dir, d, {old_text});
        {
          auto backend = host::dbf::NewDbfBackend(dir.Options(&FaultyCalls()));
          auto c = OpenOk(*backend, "T");
          ASSERT_NE(c, nullptr);
          ArmFault({OsCall::kPwrite, nth, false});
          std::optional<Error> error = RaisedIfAny([&] {
            if (append) {
              c->Append();
              c->Put(0, Str("nowy"));
            } else {
              ASSERT_TRUE(c->Lock());
            }
            c->Put(1, Str(new_text));
            c->Unlock();
          });
          if (error) {
            EXPECT_TRUE(FaultFired()) << error->Message();
            EXPECT_EQ(error->kind, ErrorKind::kIo) << error->Message();
          }
        }
        const bool fired = FaultFired();
        ArmFault({});
        failed += fired;
        auto check = host::dbf::NewDbfBackend(dir.Options());
        std::vector<std::string> texts = MemoTexts(*check);
        if (append) {
          ASSERT_TRUE(texts.size() == 2 || texts.size() == 3) << texts.size();
          if (texts.size() == 3) {
            EXPECT_EQ(texts[2], new_text);
          }
          if (!fired) {
            EXPECT_EQ(texts.size(), 3u);
          }
        } else {
          ASSERT_EQ(texts.size(), 2u);
          EXPECT_TRUE(texts[0] == old_text || texts[0] == new_text) << texts[0].substr(0, 20);
          if (!fired) {
            EXPECT_EQ(texts[0], new_text);
          }
        }
        EXPECT_EQ(texts[1], "");
        // The next writer is not misled by what the failed one left.
        {
          auto c = OpenOk(*check, "T");
          ASSERT_TRUE(c->Lock());
          c->Put(1, Str("potem"));
          c->Unlock();
        }
        EXPECT_EQ(MemoTexts(*check)[0], "potem");
        if (!fired) break;
      }
      EXPECT_GE(failed, 3);
    }
  }
}

// A structure update copies memo columns as their pointers and leaves the memo file and the
// header's version and flags as they were.
TEST(DbfMemo, StructureUpdateKeepsMemoColumnsAndTheirFile) {
  for (const Dialect& d : kDialects) {
    SCOPED_TRACE(d.name);
    DataSetDir dir;
    RawMemo memo = RawMemoFile(d.layout, kTexts, d.block_size);
    std::vector<std::vector<std::string>> records;
    for (size_t i = 0; i < kTexts.size(); ++i) {
      records.push_back({"PL" + std::to_string(i), Pointer(d, memo.blocks[i])});
    }
    std::string table = RawTable({{"KONTO", 'C', 20}, {"NOTATKI", 'M', d.binary_pointers ? 4 : 10}},
                                 records, d.version);
    table[28] = d.binary_pointers ? 0x02 : 0x00;  // Visual FoxPro's flag of a memo file
    std::string path = dir.Put("2024/kontab.dbf", table);
    // The memo file's name as the dialect's, its extension's letter case included.
    std::string memo_path = dir.Put("2024/kontab" + d.memo.substr(1), memo.bytes);
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    host::StructureChange change = backend->UpdateStructure(dir.year() + "\\KONTAB");
    EXPECT_THAT(change.widened, ::testing::ElementsAre("KONTO"));
    EXPECT_THAT(change.added, ::testing::ElementsAre("BANK"));
    const std::string updated = FileContents(path);
    EXPECT_EQ(updated[0], table[0]);
    EXPECT_EQ(updated[28], table[28]);
    EXPECT_EQ(FileContents(memo_path), memo.bytes);
    auto c = OpenOk(*backend, "KONTAB");
    ASSERT_NE(c, nullptr);
    int notatki = c->ColumnIndex("NOTATKI");
    for (const std::string& text : kTexts) {
      EXPECT_TRUE(Equal(c->Get(notatki), Str(text))) << Repr(c->Get(notatki));
      c->Skip();
    }
  }
}

// A structure update that adds a table's first memo column, or creates a table with one,
// gives it its memo file, put in place before the table that points into it, and marks the
// version byte; a memo file already there is kept as it is.
TEST(DbfMemo, TheFirstMemoColumnGetsItsMemoFile) {
  const host::TableDef def{"T", {{"NAZWA", 'C', 6, 0}, {"NOTATKI", 'M', 10, 0}}};
  const std::string dbase3 = std::string("\x01\0\0\0", 4) + std::string(508, '\0');
  std::string dbase4 = dbase3;
  dbase4[20] = 0x00;
  dbase4[21] = 0x02;
  const std::string foxpro = std::string("\0\0\0\x08\0\0\0\x40", 8) + std::string(504, '\0');
  struct Case {
    std::string name;
    std::optional<uint8_t> version;  // of the table there; nothing: no table
    std::string existing_memo;       // a memo file already there, by name
    uint8_t updated_version;
    std::string table_name;
    std::string memo_name;
    std::string memo;  // what the memo file holds afterwards
  };
  const std::string kept = RawMemoFile(RawMemoLayout::kDbase3, {"czyjs"}).bytes;
  const Case cases[] = {
      {"a new table", std::nullopt, "", 0x83, "T.dbf", "T.dbt", dbase3},
      {"dBase III", 0x03, "", 0x83, "t.dbf", "t.dbt", dbase3},
      {"dBase IV", 0x8B, "", 0x8B, "t.dbf", "t.dbt", dbase4},
      {"FoxPro", 0xF5, "", 0xF5, "t.dbf", "t.fpt", foxpro},
      {"a memo file already there", 0x03, "T.DBT", 0x83, "t.dbf", "T.DBT", kept},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DataSetDir dir;
    if (k.version) dir.Put("2024/t.dbf", RawTable({{"NAZWA", 'C', 6}}, {{"r1"}}, *k.version));
    if (!k.existing_memo.empty()) dir.Put("2024/" + k.existing_memo, kept);
    host::dbf::DataSet data(host::Env::Default(), dir.root(), dir.year());
    host::dbf::Resolved r = data.Table("T", "XDLSTRUCTUREUPDATE");
    host::StructureChange change("T");
    host::dbf::TableCodePage code_page;
    ASSERT_TRUE(k.version ? host::dbf::RestructureTable(data, r, def, code_page, &change)
                          : host::dbf::CreateTable(data, r, def, &change));
    EXPECT_THAT(ListDirectory(dir.year()),
                ::testing::UnorderedElementsAre(k.table_name, k.memo_name));
    EXPECT_EQ(uint8_t(FileContents(dir.year() + "/" + k.table_name)[0]), k.updated_version);
    EXPECT_EQ(FileContents(dir.year() + "/" + k.memo_name), k.memo);
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    {
      auto c = OpenOk(*backend, "T");
      if (c->Eof()) {
        c->Append();
      } else {
        EXPECT_TRUE(Equal(c->Get(1), Str("")));
        ASSERT_TRUE(c->Lock());
      }
      c->Put(1, Str("pierwsza notatka"));
      c->Unlock();
    }
    EXPECT_THAT(MemoTexts(*backend), ::testing::ElementsAre("pierwsza notatka"));
  }
}

// Whatever OS call of that update fails, the table is the old one or the new one, and the new
// one never lacks its memo file.
TEST(DbfMemo, AFailedUpdateNeverLeavesAMemoColumnWithoutItsFile) {
  const host::TableDef def{"T", {{"NAZWA", 'C', 6, 0}, {"NOTATKI", 'M', 10, 0}}};
  int failures = 0;
  for (OsCall call :
       {OsCall::kOpen, OsCall::kOpenDir, OsCall::kPwrite, OsCall::kFsync, OsCall::kRename}) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE("call " + std::to_string(int(call)) + " #" + std::to_string(nth));
      DataSetDir dir;
      dir.Put("2024/t.dbf", RawTable({{"NAZWA", 'C', 6}}, {{"r1"}, {"r2"}}));
      host::dbf::DataSet data(FaultyCalls(), dir.root(), dir.year());
      host::dbf::Resolved r = data.Table("T", "XDLSTRUCTUREUPDATE");
      host::StructureChange change("T");
      ArmFault({call, nth, false});
      std::optional<Error> error = RaisedIfAny([&] {
        host::dbf::TableCodePage code_page;
        (void)host::dbf::RestructureTable(data, r, def, code_page, &change);
      });
      const bool fired = FaultFired();
      ArmFault({});
      if (error) {
        ++failures;
        EXPECT_TRUE(fired) << error->Message();
      }
      std::vector<std::string> files = ListDirectory(dir.year());
      auto backend = host::dbf::NewDbfBackend(dir.Options());
      auto c = OpenOk(*backend, "T");
      ASSERT_NE(c, nullptr);
      if (c->columns().size() == 2) {
        EXPECT_THAT(files, ::testing::ElementsAre("t.dbf", "t.dbt"));
        ASSERT_TRUE(c->Lock());
        c->Put(1, Str("notatka"));
        c->Unlock();
        EXPECT_THAT(MemoTexts(*backend), ::testing::ElementsAre("notatka", ""));
      } else {
        // An empty memo file that nothing points into may be left.
        EXPECT_THAT(files, ::testing::AnyOf(::testing::ElementsAre("t.dbf"),
                                            ::testing::ElementsAre("t.dbf", "t.dbt")));
        EXPECT_EQ(Dump(*c).size(), 2u);
      }
      if (!fired) break;
    }
  }
  EXPECT_GT(failures, 6);
}

using Row = std::vector<std::pair<std::string, Value>>;

void Fill(host::Backend& b, std::string_view table, const Row& row) {
  auto c = OpenOk(b, table);
  ASSERT_NE(c, nullptr);
  c->Append();
  for (const auto& [column, value] : row) c->Put(c->ColumnIndex(column), value);
  c->Unlock();
}

// The company's data set with FIRMA's PODZWO_F and M_KAS kept as memos: PODZWO_F's text in
// block 1, M_KAS without a memo (so the selection fills it from the quarters).
std::string CompanyWithMemos(const DataSetDir& dir, const std::string& podzwo_pointer) {
  auto backend = host::dbf::NewDbfBackend(dir.Options());
  for (const char* table : {"FAKTURAO", "EWID", "KONTAB", "KONTA", "WPISY", "DZIENNIK", "WSPOLNIK",
                            "MAGAZYN", "OBROTYD"}) {
    backend->UpdateStructure(dir.year() + "\\" + table);
  }
  Fill(*backend, "MAGAZYN", {{"MAGAZYN", Str("GL")}, {"TYP", Int(1)}});
  dir.Put("2024/FIRMA.dbf",
          RawTable({{"ROK", 'N', 4},
                    {"NAZWASKR", 'C', 40},
                    {"PODZWO_F", 'M', 10},
                    {"PODZWO_T", 'N', 2},
                    {"M_KAS", 'M', 10},
                    {"M_KAS_II", 'L', 1},
                    {"WYP_DZN_M", 'N', 2}},
                   {{"2024", "Demo Handel", podzwo_pointer, "3", "", "T", "10"}}, 0x83));
  return dir.Put("2024/FIRMA.DBT",
                 RawMemoFile(RawMemoLayout::kDbase3, {"Art. 43 ust. 1 pkt 37 ustawy o VAT"}).bytes);
}

struct Selected {
  std::unique_ptr<host::Backend> backend;
  std::unique_ptr<host::MemoryHost> host;
};

Selected Select(const DataSetDir& dir) {
  Selected s{host::dbf::NewDbfBackend(dir.Options()), nullptr};
  s.host = host::MemoryHost::New(nullptr, s.backend.get());
  host::HostScope scope(*s.host);
  s.host->SetToday(Date::FromYmd(2024, 6, 14));
  s.host->SetAvailableYears(Value::NewArray({Int(2024)}));
  Globals& g = s.host->globals();
  g.Set("RokKsiegowy", Int(2024));
  g.Set("KatalogKorzenia", Str(dir.root()));
  g.Set("KatalogDanych", Str(dir.year()));
  ProvideApplicationGlobals(*s.host, {.month = 6, .default_warehouse = "GL"});
  EXPECT_NO_THROW(WYBIERZTAFIRME());
  return s;
}

// The selection takes PodstawaZwolnieniaZVAT from its memo, and the repair of M_KAS it writes
// goes into the memo file as a new block; the structure update keeps both memos.
TEST(DbfMemo, TheSelectionReadsAndWritesMemoColumns) {
  DataSetDir dir;
  const std::string memo_path = CompanyWithMemos(dir, MemoPointer(1));
  const std::string memo = FileContents(memo_path);
  Selected s = Select(dir);
  for (const Error& e : s.host->reports()) {
    EXPECT_EQ(e.column.find("PODZWO"), std::string::npos) << e.Message();
    EXPECT_EQ(e.column.find("M_KAS"), std::string::npos) << e.Message();
  }
  Value firma = s.host->globals().Get("oFirma");
  EXPECT_TRUE(
      Equal(GetAttr(firma, "PodstawaZwolnieniaZVAT"), Str("Art. 43 ust. 1 pkt 37 ustawy o VAT")));
  EXPECT_TRUE(Equal(GetAttr(firma, "PodstawaZwolnieniaZVATTyp"), Int(3)));
  EXPECT_TRUE(Equal(GetAttr(firma, "MetodaKasowa"), Str("   TTT      ")));

  const std::string after = FileContents(memo_path);
  EXPECT_EQ(after.substr(4, memo.size() - 4), memo.substr(4));
  EXPECT_EQ(after.substr(memo.size()), NewBlocks(kDialects[0], "   TTT      "));
  EXPECT_EQ(FileContents(dir.year() + "/FIRMA.dbf")[0], '\x83');
  auto check = host::dbf::NewDbfBackend(dir.Options());
  auto c = OpenOk(*check, "FIRMA");
  EXPECT_GT(c->columns().size(), 100u);  // brought to the definition
  EXPECT_TRUE(Equal(c->Get(c->ColumnIndex("M_KAS")), Str("   TTT      ")));
  EXPECT_TRUE(Equal(c->Get(c->ColumnIndex("PODZWO_F")), Str("Art. 43 ust. 1 pkt 37 ustawy o VAT")));
}

// A damaged memo costs the phase that reads it: its error is reported once, naming the memo
// file, the attributes before it in the phase are assigned and those after it are not.
TEST(DbfMemo, ADamagedMemoCostsOnlyThePhaseThatReadsIt) {
  DataSetDir dir;
  CompanyWithMemos(dir, MemoPointer(9));
  Selected s = Select(dir);
  std::vector<std::string> memo_reports;
  for (const Error& e : s.host->reports()) {
    if (e.column == "PODZWO_F") {
      EXPECT_EQ(e.kind, ErrorKind::kCorrupt);
      memo_reports.push_back(e.Message());
    }
  }
  EXPECT_THAT(memo_reports,
              ::testing::ElementsAre("FIELD FIRMA.PODZWO_F: " + Native(dir.year() + "/FIRMA.DBT") +
                                     ": record 1: memo block 9 is past the end of the memo "
                                     "file, which has 3 blocks"));  // M_KAS took the third
  Value firma = s.host->globals().Get("oFirma");
  EXPECT_TRUE(Equal(GetAttr(firma, "PodstawaZwolnieniaZVATTyp"), Int(0)));  // not reached
  EXPECT_TRUE(Equal(GetAttr(firma, "MetodaKasowa"), Str("   TTT      ")));  // another phase
}

// The texts python3-dbfread reads from the memo column of t.dbf, as hex of their bytes.
std::vector<std::string> DbfreadTexts(const DataSetDir& dir) {
  const std::string script = R"(
import dbfread
for r in dbfread.DBF(')" + dir.year() +
                             R"(/t.dbf', encoding='latin1'):
    print((r['NOTATKI'] or '').encode('latin1').hex())
)";
  int status = 0;
  std::string out = RunPython(dir.root(), script, &status);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> lines;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TEST(DbfMemoInterop, TextsAreReadAsDbfreadReadsThem) {
  if (Python().empty()) GTEST_SKIP() << "python3 is not installed";
  for (const Dialect& d : kDialects) {
    // dbfread reads a .dbt beside a table without the memo flag as dBase IV's, whatever its
    // header says, and a dBase IV file's blocks as 512 bytes, whatever its block size.
    if (d.version == 0x03 || (d.layout == RawMemoLayout::kDbase4 && d.block_size != 512)) {
      continue;
    }
    SCOPED_TRACE(d.name);
    DataSetDir dir;
    WriteMemoTable(dir, d);
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    {
      auto c = OpenOk(*backend, "T");
      ASSERT_TRUE(c->Lock());
      c->Put(1, Str("zmieniony przez nas: \xA5\x86"));
      c->Unlock();
      c->Append();
      c->Put(0, Str("nowy"));
      c->Put(1, Str(std::string(300, '-') + "dopisany"));
      c->Unlock();
    }
    std::vector<std::string> ours;
    for (const std::string& text : MemoTexts(*backend)) ours.push_back(Hex(text));
    std::vector<std::string> theirs = DbfreadTexts(dir);
    // dbfread takes a dBase IV block's length for the length of the text alone, and so reads
    // 8 bytes more: here the blocks' padding.
    if (d.layout == RawMemoLayout::kDbase4) {
      for (std::string& text : theirs) {
        if (text.size() >= 16 && text.compare(text.size() - 16, 16, std::string(16, '0')) == 0) {
          text.resize(text.size() - 16);
        }
      }
    }
    EXPECT_THAT(theirs, ::testing::ElementsAreArray(ours));
  }
}

// Memo tables that python3-dbf writes in each of its dialects read by the engine as dbfread
// reads them.
TEST(DbfMemoInterop, PythonMemoTablesAreReadAsDbfreadReadsThem) {
  if (Python().empty()) GTEST_SKIP() << "python3 is not installed";
  for (const char* type : {"db3", "fp", "vfp"}) {
    SCOPED_TRACE(type);
    DataSetDir dir;
    const std::string script = R"(
import dbf
t = dbf.Table(')" + dir.year() +
                               R"(/t.dbf', 'NAZWA C(6); NOTATKI M', codepage='cp852',
              dbf_type=')" + type +
                               R"(')
t.open(dbf.READ_WRITE)
t.append(('r1', 'Zwolnienie: art. 43 ust. 1'))
t.append(('r2', 'Łódź ' * 200))
t.append(('r3', ''))
t.close()
)";
    int status = 0;
    std::string out = RunPython(dir.root(), script, &status);
    ASSERT_EQ(status, 0) << out;
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    std::vector<std::string> ours;
    for (const std::string& text : MemoTexts(*backend)) ours.push_back(Hex(text));
    EXPECT_EQ(ours.size(), 3u);
    EXPECT_THAT(DbfreadTexts(dir), ::testing::ElementsAreArray(ours));
  }
}

}  // namespace
}  // namespace fl::testing
