/*
 * Gives the tests two ways into one database file: stores under test, made by SqliteTest::Store,
 * and direct SQLite connections through RawDb. Create runs its statements on a connection that
 * lasts for that call only, so it holds no lock afterwards. A statement that SQLite refuses is
 * recorded as a test failure and also thrown, which stops the test body.
 */
#include "firma/tests/sqlite/sqlite_fixture.h"

#include <stdexcept>

namespace fl::testing {

RawDb::RawDb(const std::string& path) {
  // SQLite normally hands back a handle even when opening fails, so the message can be read from
  // it and the destructor still has to close it.
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
  }
  // Waits up to ten seconds for a lock held by a store instead of failing at once.
  sqlite3_busy_timeout(db_, 10000);
}

RawDb::~RawDb() { sqlite3_close_v2(db_); }

void RawDb::Exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // Copied before the buffer is freed.
    std::string text = message ? message : "?";
    sqlite3_free(message);
    ADD_FAILURE() << sql << ": " << text;
    throw std::runtime_error(text);
  }
}

std::vector<std::vector<std::string>> RawDb::Rows(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    throw std::runtime_error(sqlite3_errmsg(db_));
  }
  std::vector<std::vector<std::string>> rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
        row.push_back("NULL");
      } else {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        // The length is asked for after the conversion to text, so it counts the bytes of that
        // text, and zero bytes inside it are kept.
        row.emplace_back(text, size_t(sqlite3_column_bytes(stmt, i)));
      }
    }
    rows.push_back(std::move(row));
  }
  // The loop also ends on an error; the rows read so far are then returned and the test is marked
  // as failed.
  if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
  sqlite3_finalize(stmt);
  return rows;
}

SqliteTest::SqliteTest() : db_path_(dir_ / "firma.db") {}

std::unique_ptr<host::Backend> SqliteTest::Store(int64_t year,
                                                 std::chrono::milliseconds lock_wait) {
  host::SqliteOptions options;
  options.database = db_path_;
  options.year = year;
  options.lock_wait = lock_wait;
  // Lets a test begin with a store, without calling Create first.
  options.create = true;
  return host::NewSqliteBackend(options);
}

void SqliteTest::Create(const std::string& sql) { RawDb(db_path_).Exec(sql); }

void SqliteTest::CreateDefinedTables() { testing::CreateDefinedTables(*Store()); }

std::unique_ptr<host::Cursor> SqliteTest::Open(host::Backend& store, std::string_view table) {
  return OpenTable(store, table);
}

}  // namespace fl::testing
