// Tables with index files of other programs beside them: read as any other, never written,
// since a write would leave the index stale for the program that keeps it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "firma/tests/dbf/dbf_test_support.h"

namespace fl::testing {
namespace {

// An old MAGAZYN, which the structure update would extend.
std::string Warehouses(bool production_index) {
  std::string bytes =
      RawTable({{"MAGAZYN", 'C', 10}, {"OPIS", 'C', 12}}, {{"GL", "Glowny"}, {"HURT", "Hurt"}});
  // Byte 28 of the header holds the production index flag. Setting it puts no index file beside
  // the table, so the cases can test flag and file separately.
  if (production_index) bytes[28] = '\x01';
  return bytes;
}

// Each case records the table's bytes and the directory listing, reads the table, then tries three
// kinds of write. Every write must be refused with the same reason or, where the reason is empty,
// go through.
TEST(DbfIndex, TablesWithAForeignIndexAreReadButNeverWritten) {
  struct Case {
    std::string name;
    std::string index_file;  // beside the table; empty for none
    bool production_flag;
    std::string refusal;  // after "<operation> MAGAZYN[.column]: "; empty when writes go on
  };
  // In the case with both signs the expected text names the index file, so a file beside the table
  // is reported ahead of the header flag.
  const Case cases[] = {
      {"ntx", "magazyn.ntx", false,
       "index file %DIR%/magazyn.ntx is not kept up to date by this program, so the table is "
       "not written"},
      {"cdx in capitals", "MAGAZYN.CDX", false,
       "index file %DIR%/MAGAZYN.CDX is not kept up to date by this program, so the table is "
       "not written"},
      {"mdx in mixed case", "Magazyn.Mdx", false,
       "index file %DIR%/Magazyn.Mdx is not kept up to date by this program, so the table is "
       "not written"},
      {"idx", "magazyn.idx", false,
       "index file %DIR%/magazyn.idx is not kept up to date by this program, so the table is "
       "not written"},
      {"production index flag", "", true,
       "%DIR%/magazyn.dbf: the header announces a production index, which this program does "
       "not keep up to date, so the table is not written"},
      {"flag and its file", "magazyn.mdx", true,
       "index file %DIR%/magazyn.mdx is not kept up to date by this program, so the table is "
       "not written"},
      {"index of another table", "magazyn1.ntx", false, ""},
      {"other kind of file", "magazyn.txt", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataSetDir dir;
    std::string path = dir.Put("2024/magazyn.dbf", Warehouses(c.production_flag));
    if (!c.index_file.empty()) dir.Put("2024/" + c.index_file, "index");
    std::string refusal = c.refusal;
    // The directory is known only at run time, so each 6-character %DIR%/ gives way to its native
    // path. The search restarts at 0 each time, so the replacement must not contain the
    // placeholder.
    for (size_t at; (at = refusal.find("%DIR%/")) != std::string::npos;) {
      refusal.replace(at, 6, Native(dir.year() + "/"));
    }
    // Taken before the backend exists, so a change made by opening, reading or locking would show
    // up too.
    const std::string before = FileContents(path);
    const std::vector<std::string> listed = ListDirectory(dir.year());
    auto backend = host::dbf::NewDbfBackend(dir.Options());

    // Reading is unaffected.
    host::Opened opened = backend->Open("MAGAZYN");
    auto cursor = std::move(opened.cursor);
    ASSERT_NE(cursor, nullptr) << opened.absent.Message();
    EXPECT_EQ(Dump(*cursor).size(), 2u);
    opened = backend->Open("MAGAZYN");
    cursor = std::move(opened.cursor);
    ASSERT_NE(cursor, nullptr) << opened.absent.Message();
    // The lock is granted even on a table that may not be written; the refusal comes from the
    // write itself.
    ASSERT_TRUE(cursor->Lock());

    struct Write {
      std::string operation;
      std::function<void()> run;
    };
    // The structure update stands last because it gives up the cursor the other two use.
    const Write writes[] = {
        {"REPLACE MAGAZYN.OPIS", [&] { cursor->Put(1, Str("Nowy")); }},
        {"RECAPPEND MAGAZYN", [&] { cursor->Append(); }},
        {"XDLSTRUCTUREUPDATE MAGAZYN",
         [&] {
           cursor.reset();
           backend->UpdateStructure(dir.year() + "\\MAGAZYN");
         }},
    };
    for (const Write& w : writes) {
      SCOPED_TRACE(w.operation);
      if (refusal.empty()) {
        EXPECT_NO_THROW(w.run());
        continue;
      }
      ExpectRaises(ErrorKind::kRuntime, w.operation + ": " + refusal, w.run);
    }
    cursor.reset();
    // Writes that go through change the table, so only the refused cases are compared.
    if (!refusal.empty()) {
      EXPECT_EQ(FileContents(path), before);
      EXPECT_EQ(ListDirectory(dir.year()), listed);
    }
  }
}

}  // namespace
}  // namespace fl::testing
