// The SQLite library built from its amalgamation with the build's own compiler, on the
// platform the build is for: it writes a database file where it is told, keeps every byte of
// what it stores, and excludes a second writer, as the store relies on.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "firma/tests/support/test_helpers.h"

namespace fl::testing {
namespace {

namespace fs = std::filesystem;

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

struct FinalizeStatement {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// A path of UTF-8 bytes, as the store gives SQLite, from one of std::filesystem.
std::string Utf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

Database Open(const fs::path& file) {
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(Utf8(file).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Database owned(db);
  EXPECT_EQ(rc, SQLITE_OK) << (db != nullptr ? sqlite3_errmsg(db) : "no memory");
  if (rc != SQLITE_OK) return nullptr;
  return owned;
}

int Execute(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

Statement Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  return Statement(st);
}

// The value of one column as SQLite keeps it.
struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};
using Stored = std::variant<std::int64_t, double, std::string, Blob>;

void Bind(sqlite3_stmt* st, int index, const Stored& value) {
  if (auto* i = std::get_if<std::int64_t>(&value)) {
    ASSERT_EQ(sqlite3_bind_int64(st, index, *i), SQLITE_OK);
  } else if (auto* d = std::get_if<double>(&value)) {
    ASSERT_EQ(sqlite3_bind_double(st, index, *d), SQLITE_OK);
  } else if (auto* text = std::get_if<std::string>(&value)) {
    ASSERT_EQ(sqlite3_bind_text(st, index, text->data(), int(text->size()), SQLITE_TRANSIENT),
              SQLITE_OK);
  } else {
    const std::string& bytes = std::get<Blob>(value).bytes;
    ASSERT_EQ(sqlite3_bind_blob(st, index, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT),
              SQLITE_OK);
  }
}

Stored Column(sqlite3_stmt* st, int index) {
  switch (sqlite3_column_type(st, index)) {
    case SQLITE_INTEGER:
      return std::int64_t{sqlite3_column_int64(st, index)};
    case SQLITE_FLOAT:
      return sqlite3_column_double(st, index);
    case SQLITE_TEXT: {
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, index));
      return std::string(text, std::size_t(sqlite3_column_bytes(st, index)));
    }
    default: {
      auto* bytes = static_cast<const char*>(sqlite3_column_blob(st, index));
      return Blob{
          std::string(bytes != nullptr ? bytes : "", std::size_t(sqlite3_column_bytes(st, index)))};
    }
  }
}

std::string Names(const fs::path& dir) {
  std::string names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names += Utf8(entry.path().filename()) + " ";
  }
  return names;
}

TEST(SqliteLibrary, IsTheVersionOfItsHeaderAndSafeForThreads) {
  EXPECT_STREQ(sqlite3_libversion(), SQLITE_VERSION);
  EXPECT_EQ(sqlite3_libversion_number(), SQLITE_VERSION_NUMBER);
  // The store's connections are used from threads of their own.
  EXPECT_NE(sqlite3_threadsafe(), 0);
}

// Each value is written into a database file under a name with Polish letters, committed with
// the store's durability, and read back from the file after it was closed: of the same type
// and the same bytes, even those a file opened as text would change (CR LF, 0x1A).
TEST(SqliteLibrary, KeepsEveryValueInTheFileItWasToldToWrite) {
  const std::vector<std::pair<const char*, Stored>> cases = {
      {"small integer", std::int64_t{7}},
      {"largest integer", std::int64_t{INT64_MAX}},
      {"smallest integer", std::int64_t{INT64_MIN}},
      {"real", 1234.5625},
      {"UTF-8 text", std::string("Zażółć gęślą jaźń ZAŻÓŁĆ")},
      {"text with line ends", std::string("first\r\nsecond\nthird\r")},
      {"blob of control bytes", Blob{std::string("\x00\x1a\r\n\x1a\xff\x00", 7)}},
      {"empty text", std::string()},
  };
  TempDir temp;
  const fs::path dir = fs::path(temp.path()) / fs::path(u8"Księgi");
  fs::create_directory(dir);
  const fs::path file = dir / fs::path(u8"Zażółć.db");
  {
    Database db = Open(file);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(Execute(db.get(), "PRAGMA synchronous = EXTRA"), SQLITE_OK);
    ASSERT_EQ(Execute(db.get(), "CREATE TABLE t(id INTEGER PRIMARY KEY, v)"), SQLITE_OK);
    Statement insert = Prepare(db.get(), "INSERT INTO t(id, v) VALUES (?, ?)");
    ASSERT_NE(insert, nullptr);
    ASSERT_EQ(Execute(db.get(), "BEGIN"), SQLITE_OK);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].first);
      ASSERT_EQ(sqlite3_bind_int64(insert.get(), 1, std::int64_t(i)), SQLITE_OK);
      Bind(insert.get(), 2, cases[i].second);
      ASSERT_EQ(sqlite3_step(insert.get()), SQLITE_DONE) << sqlite3_errmsg(db.get());
      sqlite3_reset(insert.get());
    }
    ASSERT_EQ(Execute(db.get(), "COMMIT"), SQLITE_OK) << sqlite3_errmsg(db.get());
  }
  // The file is where it was named, under its own name, and the commit left no journal.
  EXPECT_EQ(Names(dir), "Zażółć.db ");

  Database db = Open(file);
  ASSERT_NE(db, nullptr);
  Statement check = Prepare(db.get(), "PRAGMA integrity_check");
  ASSERT_EQ(sqlite3_step(check.get()), SQLITE_ROW);
  EXPECT_EQ(std::get<std::string>(Column(check.get(), 0)), "ok");
  Statement select = Prepare(db.get(), "SELECT v FROM t WHERE id = ?");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    ASSERT_EQ(sqlite3_bind_int64(select.get(), 1, std::int64_t(i)), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(select.get()), SQLITE_ROW) << sqlite3_errmsg(db.get());
    EXPECT_EQ(Column(select.get(), 0), cases[i].second);
    sqlite3_reset(select.get());
  }
}

// A second connection to the file, as another process has, may neither write while the first
// holds its write lock nor see its change before the commit; it writes once the lock is gone.
TEST(SqliteLibrary, ExcludesASecondWriterUntilTheFirstCommits) {
  TempDir temp;
  const fs::path file = fs::path(temp.path()) / "locks.db";
  Database first = Open(file);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(Execute(first.get(), "CREATE TABLE t(v)"), SQLITE_OK);
  Database second = Open(file);
  ASSERT_NE(second, nullptr);

  ASSERT_EQ(Execute(first.get(), "BEGIN IMMEDIATE"), SQLITE_OK);
  ASSERT_EQ(Execute(first.get(), "INSERT INTO t VALUES (1)"), SQLITE_OK);
  EXPECT_EQ(Execute(second.get(), "BEGIN IMMEDIATE"), SQLITE_BUSY);
  Statement count = Prepare(second.get(), "SELECT count(*) FROM t");
  ASSERT_EQ(sqlite3_step(count.get()), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(count.get(), 0), 0);
  count.reset();

  ASSERT_EQ(Execute(first.get(), "COMMIT"), SQLITE_OK);
  ASSERT_EQ(Execute(second.get(), "BEGIN IMMEDIATE"), SQLITE_OK) << sqlite3_errmsg(second.get());
  ASSERT_EQ(Execute(second.get(), "INSERT INTO t VALUES (2)"), SQLITE_OK);
  ASSERT_EQ(Execute(second.get(), "COMMIT"), SQLITE_OK);
  count = Prepare(first.get(), "SELECT count(*) FROM t");
  ASSERT_EQ(sqlite3_step(count.get()), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(count.get(), 0), 2);
}

}  // namespace
}  // namespace fl::testing
