// Damaged tables: a clear error naming the file (and the column and record where it
// applies), never a crash, and never a change to the file.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "firma/host/dbf/dbf_file.h"
#include "firma/tests/dbf/dbf_test_support.h"

namespace fl::testing {
namespace {

// The sound table that the cases damage: 97 bytes of header (32, two descriptors of 32, a
// terminator), two records of 8 (deletion flag, 4 and 3) and one byte after them, 114 in all.
// Offsets and sizes in the cases and their messages rest on this layout, so a change here changes
// them too.
std::string Good() {
  return RawTable({{"KOD", 'C', 4}, {"ILE", 'N', 3}}, {{"A", "1"}, {"B", "2"}});
}

// Overwrites in place, so the file keeps its length. Bytes that contain NUL must come as a
// std::string with its length, since a plain literal would end at the first NUL.
std::string With(std::string bytes, size_t at, std::string_view put) {
  bytes.replace(at, put.size(), put);
  return bytes;
}

// Low byte first, as the header stores its 16-bit fields: 5000 is 0x1388 and gives 0x88 0x13.
std::string Le16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }

TEST(DbfBadInput, DamagedHeadersAreRefusedAndLeftAlone) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;  // after "OTWORZZBIOR MAGAZYN: <path>: "
  };
  const std::string good = Good();
  // Offset 4 holds the record count, 8 the header length, 10 the record length. Descriptors start
  // at 32 and 64, with the kind at +11, the width at +16 and the decimals at +17. Byte 96 is the
  // terminator: overwriting it makes a third descriptor begin there, while a header length of 96
  // leaves it outside the header.
  const Case cases[] = {
      {"empty file", "", "truncated: 0 bytes is no DBF header"},
      {"truncated header", good.substr(0, 20), "truncated: 20 bytes is no DBF header"},
      {"truncated descriptors", good.substr(0, 50), "header length 97 exceeds the file size 50"},
      {"truncated record", good.substr(0, good.size() - 4),
       "the header counts 2 records of 8 bytes, but the file has only 110 bytes"},
      {"count beyond the file", With(good, 4, std::string("\x10\x27\x00\x00", 4)),
       "the header counts 10000 records of 8 bytes, but the file has only 114 bytes"},
      {"header longer than the file", With(good, 8, Le16(5000)),
       "header length 5000 exceeds the file size 114"},
      {"header too short", With(good, 8, Le16(32)), "header length 32 is too short"},
      {"record length disagrees", With(good, 10, Le16(9)),
       "record length 9 disagrees with the columns, which take 8 bytes"},
      {"descriptor past the header", With(good, 96, "\x01"),
       "the field descriptors run past the header length"},
      {"no terminator", With(good, 8, Le16(96)), "the field descriptors have no terminator"},
      {"garbage name", With(good, 64, std::string("\x01\xFF", 2)),
       "field descriptor 2 has no valid name (\"0x010xFFE\")"},
      {"empty name", With(good, 32, std::string(1, '\0')),
       "field descriptor 1 has no valid name (\"\")"},
      {"garbage kind", With(good, 32 + 11, "\x05"), "field descriptor has an invalid kind 0x05"},
      {"zero width", With(good, 64 + 16, std::string(1, '\0')), "field descriptor has width 0"},
      {"decimals beyond width", With(good, 64 + 17, "\x03"),
       "field descriptor N(3,3) has more decimals than its width holds"},
      {"version of another format", With(good, 0, "\x05"), "not a DBF table (version byte 0x05)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataSetDir dir;
    std::string path = dir.Put("2024/magazyn.dbf", c.bytes);
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    // A damaged table is raised, never answered as a missing one.
    Error open = RaisedBy([&] { (void)backend->Open("MAGAZYN"); });
    EXPECT_EQ(open.kind, ErrorKind::kCorrupt);
    // Only some refusals name a column, so that part is taken from the error itself and then
    // expected again from the structure update.
    std::string column = open.column.empty() ? "" : "." + open.column;
    EXPECT_EQ(open.Message(), "OTWORZZBIOR MAGAZYN" + column + ": " + path + ": " + c.message);
    // The structure update refuses the damaged table as well, without touching it.
    ExpectRaises(ErrorKind::kCorrupt,
                 "XDLSTRUCTUREUPDATE MAGAZYN" + column + ": " + path + ": " + c.message,
                 [&] { backend->UpdateStructure(dir.year() + "\\MAGAZYN"); });
    // The refused update must leave neither changed bytes nor a second file, such as a temporary
    // copy, in the directory.
    EXPECT_EQ(FileContents(path), c.bytes);
    EXPECT_THAT(ListDirectory(dir.year()), ::testing::ElementsAre("magazyn.dbf"));
  }
}

// Only a table that is not there is answered as missing; one that is there and cannot be read
// is an error naming it, so that a caller never takes a damaged table for an absent one.
TEST(DbfBadInput, TablesThatCannotBeReadAreRaisedNotMissing) {
  struct Case {
    std::string name;
    std::function<std::string(const DataSetDir&)> make;  // the table's path
    OsFault fault;
    ErrorKind kind;
    std::string message;  // after "OTWORZZBIOR T: <path>: "
  };
  auto table = [](std::string bytes) {
    return [bytes](const DataSetDir& dir) { return dir.Put("2024/t.dbf", bytes); };
  };
  // Another open file holds the table as a structure update does.
  static host::dbf::Fd restructuring;
  const Case cases[] = {
      {"garbage header",
       table("hello, this is no table at all!!!!"),
       {},
       ErrorKind::kCorrupt,
       "not a DBF table (version byte 0x68)"},
      {"truncated file",
       table(Good().substr(0, 20)),
       {},
       ErrorKind::kCorrupt,
       "truncated: 20 bytes is no DBF header"},
      {"read error",
       table(Good()),
       {OsCall::kPread, 1},
       ErrorKind::kIo,
       "read failed (Input/output error)"},
      {"open error",
       table(Good()),
       {OsCall::kOpen, 1},
       ErrorKind::kIo,
       "cannot open the table (Input/output error)"},
      {"lock wait ran out",
       [](const DataSetDir& dir) {
         std::string path = dir.Put("2024/t.dbf", Good());
         // The descriptor is kept in a variable that outlives this function, because closing it
         // would drop the lock before Open is tried.
         restructuring =
             host::dbf::Fd(host::Env::Default(), host::HandleOf(::open(path.c_str(), O_RDWR)));
         struct flock lock {};
         lock.l_type = F_WRLCK;
         lock.l_whence = SEEK_SET;
         lock.l_start = host::dbf::kOpenLockByte;
         lock.l_len = 1;
         // An open file description lock conflicts with other opens of the file even within one
         // process, where a classic fcntl lock would not. F_WRLCK needs a descriptor open for
         // writing, and the F_OFD commands need l_pid to be 0, which the empty initializer gives.
         EXPECT_EQ(::fcntl(host::DescriptorOf(restructuring.get()), F_OFD_SETLK, &lock), 0);
         return path;
       },
       {},
       ErrorKind::kLocked,
       "the table is being restructured by another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataSetDir dir;
    std::string path = c.make(dir);
    host::dbf::DbfOptions options = dir.Options(&FaultyCalls());
    // With no wait allowed, the lock case is refused at once instead of holding up the test.
    options.lock_wait = std::chrono::milliseconds(0);
    auto backend = host::dbf::NewDbfBackend(options);
    // Armed only now, so that the fault strikes Open and not the making of the backend, and
    // disarmed before the next case.
    ArmFault(c.fault);
    ExpectRaises(c.kind, "OTWORZZBIOR T: " + path + ": " + c.message,
                 [&] { (void)backend->Open("T"); });
    ArmFault({});
    restructuring.Reset();
  }
  // A table that is not there is the one answer without an error.
  DataSetDir dir;
  auto backend = host::dbf::NewDbfBackend(dir.Options());
  // A missing table gives a null cursor and the reason in absent. With no file to find, the path
  // carries the name as asked for, T.dbf, whereas the cases above report t.dbf as it is on disk.
  host::Opened opened = backend->Open("T");
  EXPECT_EQ(opened.cursor, nullptr);
  EXPECT_EQ(opened.absent.kind, ErrorKind::kNotFound);
  EXPECT_EQ(opened.absent.Message(),
            "OTWORZZBIOR T: " + dir.year() + "/T.dbf: the table does not exist");
}

TEST(DbfBadInput, DamagedValuesNameColumnAndRecord) {
  struct Case {
    RawColumn column;
    std::string stored;
    std::string description;
  };
  // The quoted text is the whole field with its padding: x1 in a width of 3 gives " x1".
  // "2023-1-1" has exactly 8 characters, so it is refused for its form, not its length, and "inf"
  // is refused although C's strtod would read it.
  const Case cases[] = {
      {{"REJESTR", 'N', 3}, "x1", "record 2: \" x1\" is not a whole number"},
      {{"REJESTR", 'N', 3}, "1 2", "record 2: \"1 2\" is not a whole number"},
      {{"KWOTA", 'N', 6, 2}, "1,50", "record 2: \"  1,50\" is not a number"},
      {{"KWOTA", 'N', 6, 2}, "inf", "record 2: \"   inf\" is not a number"},
      {{"DATA", 'D', 8}, "20231345", "record 2: \"20231345\" is not a date (YYYYMMDD)"},
      {{"DATA", 'D', 8}, "2023-1-1", "record 2: \"2023-1-1\" is not a date (YYYYMMDD)"},
      {{"OK", 'L', 1}, "X", "record 2: \"X\" is not a logical"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    DataSetDir dir;
    // Record 1 is blank, which reads without an error for each kind used here. The damage sits in
    // record 2, so opening succeeds and the error comes only when that field is read.
    std::string path = dir.Put("2024/wpisy.dbf", RawTable({c.column}, {{""}, {c.stored}}));
    std::string before = FileContents(path);
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    host::Opened opened = backend->Open("WPISY");
    auto cursor = std::move(opened.cursor);
    ASSERT_NE(cursor, nullptr) << opened.absent.Message();
    cursor->Get(0);  // the first record is sound
    cursor->Skip();
    ExpectRaises(ErrorKind::kCorrupt,
                 "FIELD WPISY." + c.column.name + ": " + path + ": " + c.description,
                 [&] { cursor->Get(0); });
    // A filter over the column meets the same record.
    ExpectRaises(ErrorKind::kCorrupt,
                 "XQL WPISY." + c.column.name + ": " + path + ": " + c.description,
                 [&] { backend->Exists("#SELECT * FROM WPISY WHERE " + c.column.name + "=5"); });
    // The cursor goes first, so that the comparison also covers anything written on closing it.
    cursor.reset();
    EXPECT_EQ(FileContents(path), before);
  }
}

TEST(DbfBadInput, FileTruncatedWhileOpenIsReportedNotRead) {
  DataSetDir dir;
  std::vector<std::vector<std::string>> records;
  for (int i = 0; i < 20000; ++i) records.push_back({"K", std::to_string(i % 1000)});
  std::string bytes = RawTable({{"KOD", 'C', 4}, {"ILE", 'N', 3}}, records);
  std::string path = dir.Put("2024/t.dbf", bytes);
  auto backend = host::dbf::NewDbfBackend(dir.Options());
  auto cursor = backend->Open("T").cursor;
  ASSERT_NE(cursor, nullptr);
  // Opening saw a whole table of 20000 records. The file is now cut to the header, 10000 records
  // of 8 bytes and 3 bytes of the next, so 10001 is the first record that cannot be read in full.
  // The error names no column, since the record itself is cut short.
  WriteFile(path, bytes.substr(0, 97 + 8 * 10000 + 3));
  ExpectRaises(ErrorKind::kCorrupt, "FIELD T: " + path + ": the file ends inside record 10001",
               [&] {
                 while (!cursor->Eof()) {
                   cursor->Get(1);
                   cursor->Skip();
                 }
               });
}

}  // namespace
}  // namespace fl::testing
