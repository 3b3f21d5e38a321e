// Reading and writing values, deleted records, the blank record at end of file and the
// header kept right, and long scans across blocks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "firma/host/clock.h"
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

TEST(DbfRead, ValuesOfEveryKind) {
  struct Case {
    RawColumn column;
    std::string stored;
    Value expected;
  };
  const Case cases[] = {
      {{"NAZWA", 'C', 8}, "Ab  ", Str("Ab      ")},
      {{"NAZWA", 'C', 6}, "Krak\xA2w", Str("Krak\xA2w")},  // code page 852 bytes stay
      {{"ILOSC", 'N', 5}, "42", Int(42)},
      {{"ILOSC", 'N', 5}, "-7", Int(-7)},
      {{"ILOSC", 'N', 5}, "12345", Int(12345)},  // no blank before the digits
      {{"ILOSC", 'N', 5}, "00042", Int(42)},
      {{"ILOSC", 'N', 5}, "42   ", Int(42)},  // left-aligned, as some programs write
      {{"ILOSC", 'N', 5}, "", Int(0)},
      {{"KWOTA", 'N', 8, 2}, "12.50", Dec(12.5)},
      {{"KWOTA", 'N', 8, 2}, "", Dec(0.0)},
      {{"KWOTA", 'N', 8, 2}, "-0.25", Dec(-0.25)},
      {{"WSP", 'F', 10, 3}, "1.125", Dec(1.125)},
      {{"FLAGA", 'L', 1}, "T", Bool(true)},
      {{"FLAGA", 'L', 1}, "t", Bool(true)},
      {{"FLAGA", 'L', 1}, "Y", Bool(true)},
      {{"FLAGA", 'L', 1}, "y", Bool(true)},
      {{"FLAGA", 'L', 1}, "F", Bool(false)},
      {{"FLAGA", 'L', 1}, "n", Bool(false)},
      {{"FLAGA", 'L', 1}, "?", Bool(false)},
      {{"FLAGA", 'L', 1}, "", Bool(false)},
      {{"DATA", 'D', 8}, "20240229", Value::OfDate(Date::FromYmd(2024, 2, 29))},
      {{"DATA", 'D', 8}, "", Value::OfDate(Date())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.column.kind) + " \"" + c.stored + "\"");
    DataSetDir dir;
    dir.Put("2024/t.dbf", RawTable({c.column}, {{c.stored}}));
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    auto cursor = OpenOk(*backend, "T");
    ASSERT_FALSE(cursor->Eof());
    Value got = cursor->Get(0);
    EXPECT_EQ(got.kind(), c.expected.kind()) << Repr(got);
    EXPECT_TRUE(Equal(got, c.expected)) << Repr(got) << " vs " << Repr(c.expected);
  }
}

// A decimal is its digits divided by ten to the power of the digits after the point, both
// exact in a double: a reader that divides the digits gets the same bits, also for long texts
// whose nearest double differs from that quotient. Each value is read in a scan, and matched
// by a query, which decodes it the long way.
TEST(DbfRead, DecimalsAreTheirDigitsDividedByAPowerOfTen) {
  // `digits` is the stored text without its point and sign, and `scale` counts the digits after
  // the point in that text, not in the column: "12.5" in N(10,2) is 125 with scale 1. The sign is
  // separate so that "-0.00" can be told from zero.
  struct Case {
    int width;
    int decimals;
    std::string stored;
    uint64_t digits;
    int scale;
    bool negative;
  };
  const Case cases[] = {
      {10, 2, "0.10", 10, 2, false},
      {10, 2, "-0.30", 30, 2, true},
      {10, 2, "9999999.99", 999999999, 2, false},
      {10, 2, "-0.00", 0, 2, true},
      {10, 2, "12.5", 125, 1, false},  // fewer decimals than the column, as some writers store
      {10, 2, "7", 7, 0, false},
      {20, 2, "939886024399774.64", 93988602439977464, 2, false},
      {20, 2, "894142764051312.25", 89414276405131225, 2, false},
      {20, 2, "-1681497726223181.18", 168149772622318118, 2, true},
      {20, 2, "7519237263824375.51", 751923726382437551, 2, false},
      {20, 3, "90741581148695.096", 90741581148695096, 3, false},
      {20, 3, "60466023333093.519", 60466023333093519, 3, false},
      {20, 4, "598694709563397.9044", 5986947095633979044u, 4, false},
      {20, 4, "626574939139208.8512", 6265749391392088512u, 4, false},
      {20, 1, "163422624332787697.0", 1634226243327876970u, 1, false},
  };
  const double powers[] = {1, 10, 100, 1000, 10000};
  for (const Case& c : cases) {
    SCOPED_TRACE("N(" + std::to_string(c.width) + "," + std::to_string(c.decimals) + ") \"" +
                 c.stored + "\"");
    // Digits above 2^53, about 9.0e15, may be rounded on conversion to double, and the division
    // rounds once more. For the long texts this can give another double than the one nearest to
    // the text, and the reader must give this one.
    const double quotient = double(c.digits) / powers[c.scale];
    const double expected = c.negative ? -quotient : quotient;
    DataSetDir dir;
    dir.Put("2024/liczby.dbf", RawTable({{"KWOTA", 'N', c.width, c.decimals}}, {{c.stored}}));
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    auto cursor = OpenOk(*backend, "LICZBY");
    ASSERT_FALSE(cursor->Eof());
    Value got = cursor->Get(0);
    ASSERT_TRUE(got.IsDecimal()) << Repr(got);
    double value = got.AsDecimal();
    // Compares bits, because == would accept 0.0 where -0.0 is expected.
    EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0)
        << std::hexfloat << value << " vs " << expected;
    EXPECT_NE(backend->Query("FROM LICZBY WHERE KWOTA={1}", Dec(expected)), nullptr);
  }
}

// Another program may store a fraction in a column without decimals. It reads as a whole
// number, rounded half away from zero as every store rounds what it writes (the SQL stores
// read such a value so too).
TEST(DbfRead, AFractionInAColumnWithoutDecimalsReadsRounded) {
  const std::pair<const char*, int64_t> cases[] = {
      {"2.7", 3}, {"2.4", 2}, {"2.5", 3}, {"-2.5", -3}, {"-0.4", 0}, {"99.5", 100}, {"3.0", 3},
  };
  for (const auto& [stored, whole] : cases) {
    SCOPED_TRACE(stored);
    DataSetDir dir;
    dir.Put("2024/liczby.dbf", RawTable({{"ILOSC", 'N', 5}}, {{stored}}));
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    auto cursor = OpenOk(*backend, "LICZBY");
    ASSERT_FALSE(cursor->Eof());
    Value got = cursor->Get(0);
    EXPECT_TRUE(got.IsWhole() && got.AsWhole() == whole) << Repr(got);
  }
}

// Opening a table looks at each part of its path once, reads the header in one read when it
// is short, and the first block. The table's directory is listed at the first open, to find
// names that differ only in letter case, and not again while it is unchanged.
TEST(DbfRead, AnOpenLooksAtEachPathPartOnceAndReadsAShortHeaderAtOnce) {
  DataSetDir dir;
  dir.Put("2024/T.dbf", RawTable({{"ILE", 'N', 3}}, {{"1"}, {"2"}}));
  auto backend = host::dbf::NewDbfBackend(dir.Options(&LoggedCalls()));
  TakeCallLog();
  // A header of 32 + 32 + 1 = 65 bytes and a file of 65 + 2 * 4 + 1 = 74.
  // The file is opened beneath the root without waiting (a FIFO would not keep it), and made
  // blocking once it proves a regular file.
  const std::vector<std::string> open = {"StatAt 2024",   "StatAt T.dbf", "OpenBeneath T.dbf",
                                         "Stat",          "MakeBlocking", "Lock read 999999999+1",
                                         "StatAt T.dbf",  "Stat",         "ReadAt 74 at 0",
                                         "ReadAt 8 at 65"};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first open" : "second open");
    auto c = OpenOk(*backend, "T");
    std::vector<std::string> expected = open;
    if (round == 0) expected.insert(expected.begin() + 2, {"OpenBeneath 2024", "List"});
    EXPECT_EQ(TakeCallLog(), expected);
    EXPECT_TRUE(Equal(c->Get(0), Int(1)));
  }
}

TEST(DbfRead, DeletedRecordsAreSkippedAndEndOfFileIsBlank) {
  DataSetDir dir;
  std::vector<RawColumn> columns = {
      {"KOD", 'C', 4}, {"ILE", 'N', 3}, {"OK", 'L', 1}, {"KIEDY", 'D', 8}};
  dir.Put("2024/magazyn.dbf", RawTable(columns, {{"*", "DEL1", "1"},
                                                 {"A", "2", "T", "20240101"},
                                                 {"*", "DEL2", "3"},
                                                 {"*", "DEL3", "4"},
                                                 {"B", "5", "F", ""},
                                                 {"*", "DEL4", "6"}}));
  auto backend = host::dbf::NewDbfBackend(dir.Options());
  auto c = OpenOk(*backend, "MAGAZYN");
  // Record 1 is deleted, so the cursor opens on record 2: numbers count deleted records too.
  EXPECT_EQ(c->RecordNumber(), 2);
  // Dump passes the deleted records 3, 4 and 6 and leaves the cursor at end of file, which the
  // checks after it rely on.
  EXPECT_THAT(Dump(*c),
              ::testing::ElementsAre(::testing::ElementsAre("\"A   \"", "2", ".T.", "2024-01-01"),
                                     ::testing::ElementsAre("\"B   \"", "5", ".F.", "CTOD(\"\")")));
  EXPECT_TRUE(c->Eof());
  EXPECT_EQ(c->RecordNumber(), 0);
  // Past the last live record the current record is a blank one.
  EXPECT_TRUE(Equal(c->Get(0), Str("    ")));
  EXPECT_TRUE(Equal(c->Get(1), Int(0)));
  EXPECT_TRUE(Equal(c->Get(2), Bool(false)));
  EXPECT_TRUE(c->Get(3).IsDate() && c->Get(3).AsDate().empty());
  c->Skip();  // nothing happens at the end
  EXPECT_TRUE(c->Eof());

  // At end of file the blank record can be read but not changed. Put and Lock both raise an error;
  // Lock does not merely return false.
  ExpectRaises(ErrorKind::kRuntime, "REPLACE MAGAZYN.KOD: no current record",
               [&] { c->Put(0, Str("X")); });
  ExpectRaises(ErrorKind::kRuntime, "RECLOCK MAGAZYN: no current record to lock",
               [&] { (void)c->Lock(); });
}

TEST(DbfRead, TableOfOnlyDeletedRecordsIsAtEndOfFile) {
  DataSetDir dir;
  dir.Put("2024/firma.dbf", RawTable({{"ROK", 'N', 4}}, {{"*", "2024"}}));
  auto backend = host::dbf::NewDbfBackend(dir.Options());
  auto c = OpenOk(*backend, "FIRMA");
  EXPECT_TRUE(c->Eof());
  // The blank value and not the 2024 held by the deleted record.
  EXPECT_TRUE(Equal(c->Get(0), Int(0)));
}

// One value to put and the exact bytes it must leave in the file, padding included, so `bytes` is
// as long as the column is wide.
struct Stored {
  RawColumn column;
  Value value;
  std::string bytes;  // the field as stored
};

TEST(DbfWrite, ValuesAreStoredInTheColumnsFormat) {
  // Numbers are rounded to the column's decimals and aligned right: 12.6 in N(4) becomes "  13". A
  // negative number that rounds to zero loses its sign, so -0.001 in N(6,2) is "  0.00". An empty
  // value in a text column and an empty date are stored as blanks.
  const Stored cases[] = {
      {{"NAZWA", 'C', 6}, Str("Ab"), "Ab    "},
      {{"NAZWA", 'C', 6}, Str("\xA5\xA9\x88"), "\xA5\xA9\x88   "},
      {{"NAZWA", 'C', 6}, Value(), "      "},
      {{"ILE", 'N', 4}, Int(42), "  42"},
      {{"ILE", 'N', 4}, Int(-123), "-123"},
      {{"ILE", 'N', 4}, Dec(12.6), "  13"},
      {{"KWOTA", 'N', 6, 2}, Dec(100.0), "100.00"},
      {{"KWOTA", 'N', 6, 2}, Int(7), "  7.00"},
      {{"KWOTA", 'N', 6, 2}, Dec(-0.001), "  0.00"},
      {{"WSP", 'F', 8, 3}, Dec(1.5), "   1.500"},
      {{"OK", 'L', 1}, Bool(true), "T"},
      {{"OK", 'L', 1}, Bool(false), "F"},
      {{"KIEDY", 'D', 8}, Value::OfDate(Date::FromYmd(2023, 12, 31)), "20231231"},
      {{"KIEDY", 'D', 8}, Value::OfDate(Date()), "        "},
  };
  for (const Stored& s : cases) {
    SCOPED_TRACE(std::string(1, s.column.kind) + " " + Repr(s.value));
    DataSetDir dir;
    // One record with a blank field, for Put to overwrite.
    std::string path = dir.Put("2024/t.dbf", RawTable({s.column}, {{""}}));
    {
      // The inner scope destroys the cursor and the backend before the file is read, so the bytes
      // checked are what is left once both are closed.
      auto backend = host::dbf::NewDbfBackend(dir.Options());
      auto c = OpenOk(*backend, "T");
      ASSERT_TRUE(c->Lock());
      c->Put(0, s.value);
      c->Unlock();
    }
    std::string file = FileContents(path);
    size_t header = 32 + 32 + 1;
    // The extra 1 steps over the record's deletion mark.
    EXPECT_EQ(file.substr(header + 1, size_t(s.column.width)), s.bytes);
  }
}

TEST(DbfWrite, ValuesThatDoNotFitAreRefusedAndNothingIsWritten) {
  struct Case {
    RawColumn column;
    Value value;
    std::string message;
  };
  const Case cases[] = {
      {{"KONTO", 'C', 4},
       Str("12345"),
       "REPLACE T.KONTO: record 1: a string of 5 characters does not fit C(4)"},
      {{"ILE", 'N', 3}, Int(1000), "REPLACE T.ILE: record 1: 1000 does not fit N(3)"},
      {{"KWOTA", 'N', 6, 2}, Dec(1000.0), "REPLACE T.KWOTA: record 1: 1000.0 does not fit N(6,2)"},
      {{"ILE", 'N', 3}, Str("12"), "REPLACE T.ILE: record 1: expected number, got string"},
      {{"OK", 'L', 1}, Int(1), "REPLACE T.OK: record 1: expected logical, got number"},
      {{"KIEDY", 'D', 8}, Str("20240101"), "REPLACE T.KIEDY: record 1: expected date, got string"},
      {{"MEMO", 'M', 10}, Int(7), "REPLACE T.MEMO: record 1: expected string, got number"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    DataSetDir dir;
    std::string path = dir.Put("2024/t.dbf", RawTable({k.column}, {{""}}));
    std::string before = FileContents(path);
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    auto c = OpenOk(*backend, "T");
    ASSERT_TRUE(c->Lock());
    ExpectRaises(ErrorKind::kArgument, k.message, [&] { c->Put(0, k.value); });
    c.reset();
    EXPECT_EQ(FileContents(path), before);
  }
}

TEST(DbfWrite, WritingNeedsTheRecordLock) {
  DataSetDir dir;
  dir.Put("2024/t.dbf", RawTable({{"ILE", 'N', 3}}, {{"1"}, {"2"}}));
  auto backend = host::dbf::NewDbfBackend(dir.Options());
  auto c = OpenOk(*backend, "T");
  ExpectRaises(ErrorKind::kRuntime, "REPLACE T.ILE: record 1 is not locked",
               [&] { c->Put(0, Int(5)); });
  // A lock belongs to a record, not to the cursor's position. After the Skip the cursor stands on
  // record 2, which nobody has locked.
  ASSERT_TRUE(c->Lock());
  c->Skip();  // the lock stays on record 1
  ExpectRaises(ErrorKind::kRuntime, "REPLACE T.ILE: record 2 is not locked",
               [&] { c->Put(0, Int(5)); });
}

TEST(DbfWrite, ChangesAndAppendsReachTheFileWithCountAndDate) {
  DataSetDir dir;
  std::string path =
      dir.Put("2024/wpisy.dbf", RawTable({{"NUMER", 'C', 6}, {"REJESTR", 'N', 2}}, {{"A", "1"}}));
  auto backend = host::dbf::NewDbfBackend(dir.Options());
  {
    auto c = OpenOk(*backend, "WPISY");
    ASSERT_TRUE(c->Lock());
    c->Put(1, Int(7));
    c->Unlock();
    c->Append();
    EXPECT_EQ(c->RecordNumber(), 2);
    EXPECT_TRUE(Equal(c->Get(0), Str("      ")));
    c->Put(0, Str("NOWY"));
    c->Put(1, Int(13));
    c->Append();
    c->Put(0, Str("TRZECI"));
  }
  std::string file = FileContents(path);
  uint32_t count = 0;
  std::memcpy(&count, file.data() + 4, 4);
  EXPECT_EQ(count, 3u);
  const Date today = host::LocalToday();
  EXPECT_EQ(uint8_t(file[1]), uint8_t(today.year() - 1900));
  EXPECT_EQ(uint8_t(file[2]), uint8_t(today.month()));
  EXPECT_EQ(uint8_t(file[3]), uint8_t(today.day()));
  size_t header = 32 + 2 * 32 + 1;
  EXPECT_EQ(file.substr(header), " A      7 NOWY  13 TRZECI  \x1A");

  auto again = OpenOk(*backend, "wpisy");
  EXPECT_THAT(Dump(*again), ::testing::ElementsAre(::testing::ElementsAre("\"A     \"", "7"),
                                                   ::testing::ElementsAre("\"NOWY  \"", "13"),
                                                   ::testing::ElementsAre("\"TRZECI\"", "0")));
}

TEST(DbfWrite, AnotherWorkAreaSeesChangesOfThisProcess) {
  DataSetDir dir;
  dir.Put("2024/t.dbf", RawTable({{"ILE", 'N', 3}}, {{"1"}, {"2"}}));
  auto backend = host::dbf::NewDbfBackend(dir.Options());
  auto reader = OpenOk(*backend, "T");
  auto writer = OpenOk(*backend, "T");
  EXPECT_TRUE(Equal(reader->Get(0), Int(1)));  // the block is read
  ASSERT_TRUE(writer->Lock());
  writer->Put(0, Int(9));
  writer->Unlock();
  // The reader has not moved since its first Get, so it must notice that the data it read earlier
  // is out of date.
  EXPECT_TRUE(Equal(reader->Get(0), Int(9)));
  writer->Append();
  writer->Put(0, Int(3));
  writer->Unlock();
  // From record 1 over record 2 to record 3, which did not exist when the reader was opened.
  reader->Skip();
  reader->Skip();
  ASSERT_FALSE(reader->Eof());  // the appended record is found past the old count
  EXPECT_TRUE(Equal(reader->Get(0), Int(3)));
}

// A long scan reads the table block by block: deleted records at the edges of blocks are
// skipped, and writes of another work area, to the record ahead and to a later block, are seen.
TEST(DbfRead, ScanAcrossBlocksSkipsDeletedAndSeesWritesOfThisProcess) {
  // The third block starts at record 21845, so the table takes three blocks, the last one partly
  // filled.
  constexpr int kRecords = 25000;
  // Records of 6 bytes: blocks of 10922 records, the second one starting at record 10923.
  const std::set<int> deleted = {1, 1000, 10921, 10922, 10923, 21844, 21845, 21846, kRecords};
  std::vector<std::vector<std::string>> records;
  for (int n = 1; n <= kRecords; ++n) {
    std::vector<std::string> r = {std::to_string(n)};
    if (deleted.count(n) != 0) r.insert(r.begin(), "*");
    records.push_back(r);
  }
  DataSetDir dir;
  dir.Put("2024/t.dbf", RawTable({{"ILE", 'N', 5}}, records));
  auto backend = host::dbf::NewDbfBackend(dir.Options());
  auto reader = OpenOk(*backend, "T");
  auto writer = OpenOk(*backend, "T");
  // Record 5001 comes right after the reader's position at the time of writing, in a block it is
  // already reading; 15000 lies in the second block, which it has not reached. Neither is deleted,
  // and both values fit N(5).
  std::map<int, int> written = {{5001, 77777}, {15000, 88888}};

  int64_t sum = 0, expected = 0, seen = 0;
  for (int n = 1; n <= kRecords; ++n) {
    if (deleted.count(n) == 0) expected += written.count(n) ? written[n] : n;
  }
  while (!reader->Eof()) {
    int64_t n = reader->RecordNumber();
    ASSERT_EQ(deleted.count(int(n)), 0u) << n;
    ASSERT_TRUE(Equal(reader->Get(0), Int(written.count(int(n)) ? written[int(n)] : n))) << n;
    sum += reader->Get(0).AsWhole();
    ++seen;
    // Writing starts only when the reader stands on record 5000, in the middle of its first block.
    if (n == 5000) {
      // The map yields records in ascending order, which the writer needs because it only skips
      // forward.
      for (const auto& [record, value] : written) {
        while (writer->RecordNumber() < record) writer->Skip();
        ASSERT_TRUE(writer->Lock());
        writer->Put(0, Int(value));
        writer->Unlock();
      }
    }
    reader->Skip();
  }
  // 25000 - 9 = 24991 live records. The count shows that none was lost or repeated at a block
  // edge, and the sum confirms their values.
  EXPECT_EQ(seen, kRecords - int64_t(deleted.size()));
  EXPECT_EQ(sum, expected);
}

TEST(DbfRead, ColumnsAndIndexWithoutRegardToCase) {
  DataSetDir dir;
  dir.Put("2024/t.dbf", RawTable({{"NAZWISKO", 'C', 10}, {"PIT5L", 'N', 1}}, {}));
  auto backend = host::dbf::NewDbfBackend(dir.Options());
  auto c = OpenOk(*backend, "T");
  EXPECT_EQ(c->table(), "T");
  ASSERT_EQ(c->columns().size(), 2u);
  // The name comes back as stored in the header, and a column without decimals reports 0.
  EXPECT_EQ(c->columns()[1], (host::ColumnDef{"PIT5L", 'N', 1, 0}));
  EXPECT_EQ(c->ColumnIndex("pit5l"), 1);
  EXPECT_EQ(c->ColumnIndex("PIT5L"), 1);
  EXPECT_EQ(c->ColumnIndex("Nazwisko"), 0);
  // An unknown name gives -1 and raises no error.
  EXPECT_EQ(c->ColumnIndex("IMIE"), -1);
  // A table with no records opens at end of file, yet its columns can be examined.
  EXPECT_TRUE(c->Eof());
}

}  // namespace
}  // namespace fl::testing
