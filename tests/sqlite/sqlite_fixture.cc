/*
 * Gives tests three ways to the same database file: SQL run past the store, bytes changed in a
 * copy of the file, and stores opened on it. DatabaseFile reads the file and its root pages once,
 * changes its copy, and puts the whole copy back in Write, so whatever others wrote in between is
 * lost.
 */
#include "firma/tests/sqlite/sqlite_fixture.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace fl::testing {

RawDb::RawDb(const std::string& path) {
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
  }
  // A statement that meets another connection's lock retries for up to 10 seconds before it fails.
  sqlite3_busy_timeout(db_, 10000);
}

RawDb::~RawDb() { sqlite3_close_v2(db_); }

// Marks the test failed and also throws, so the steps after a bad statement do not run. Statements
// before the failing one keep their effect unless a transaction was open.
void RawDb::Exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "?";
    sqlite3_free(message);
    ADD_FAILURE() << sql << ": " << text;
    throw std::runtime_error(text);
  }
}

// Values come back as text, so a NULL and the text 'NULL' look alike. An error while stepping
// marks the test failed but still returns the rows read so far.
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
        // The length is asked after the text, as it counts the bytes of the form last converted
        // to; zero bytes inside the text are kept.
        row.emplace_back(text, size_t(sqlite3_column_bytes(stmt, i)));
      }
    }
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
  sqlite3_finalize(stmt);
  return rows;
}

DatabaseFile::DatabaseFile(const std::string& path) : path_(path), bytes_(FileContents(path)) {
  RawDb raw(path);
  page_size_ = size_t(raw.Int("PRAGMA page_size"));
  for (auto& row : raw.Rows("SELECT name, rootpage FROM sqlite_schema")) {
    roots_[row[0]] = size_t(std::stoll(row[1]));
  }
}

// With pages of 4096 bytes, root 3 gives 8192 and root 1 gives 100. A name the schema lacks makes
// at() throw.
size_t DatabaseFile::Page(const std::string& name) const {
  const size_t root = roots_.at(name);
  // The first page starts with the file's header of 100 bytes.
  return (root - 1) * page_size_ + (root == 1 ? 100 : 0);
}

// The offset is stored high byte first. On root 3 with 4096-byte pages, cell 2 has its offset at
// 8192 + 8 + 4; bytes 0x0F 0xF0 there mean 4080, so the cell is at 12272.
size_t DatabaseFile::CellAt(const std::string& name, int cell) const {
  // Offsets count from the page's start, before the file's header on the first page.
  const size_t start = (roots_.at(name) - 1) * page_size_;
  const size_t at = Page(name) + 8 + 2 * size_t(cell);
  return start + ((uint8_t(bytes_[at]) << 8) | uint8_t(bytes_[at + 1]));
}

// High byte first: 300 is written as 1 and 44.
void DatabaseFile::SetCellCount(const std::string& name, int count) {
  const size_t page = Page(name);
  bytes_[page + 3] = char(count >> 8);
  bytes_[page + 4] = char(count & 0xff);
}

void DatabaseFile::SetRowKey(const std::string& name, int cell, int key) {
  // The cell starts with the row's length, a variable-length number whose bytes but the last
  // have the high bit set; the row key follows.
  size_t at = CellAt(name, cell);
  while (uint8_t(bytes_[at]) & 0x80) ++at;
  bytes_[at + 1] = char(key);
}

void DatabaseFile::SetFirstRowLength(const std::string& name, int length) {
  bytes_[CellAt(name, 0)] = char(length);
}

// Starts at the page itself and not at Page(), so that exactly one page is overwritten.
void DatabaseFile::Garble(const std::string& name) {
  const size_t root = roots_.at(name);
  std::fill_n(bytes_.begin() + std::ptrdiff_t((root - 1) * page_size_), page_size_, '\x7f');
}

// The counter is four bytes, high byte first: 00 00 00 FF becomes 00 00 01 00. The copy keeps the
// new value, so a second Write moves it on again.
void DatabaseFile::Write() {
  uint32_t counter = 0;
  for (int i = 24; i < 28; ++i) counter = (counter << 8) | uint8_t(bytes_[size_t(i)]);
  ++counter;
  for (int i = 27; i >= 24; --i, counter >>= 8) bytes_[size_t(i)] = char(counter & 0xff);
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes_;
}

SqliteTest::SqliteTest() : db_path_(dir_ / "firma.db") {}

std::unique_ptr<host::Backend> SqliteTest::Store(int64_t year,
                                                 std::chrono::milliseconds lock_wait) {
  host::SqliteOptions options;
  options.database = db_path_;
  options.year = year;
  options.lock_wait = lock_wait;
  options.create = true;
  return host::NewSqliteBackend(options);
}

// The connection closes at the end of the statement, so it holds no lock when a store opens the
// file.
void SqliteTest::Create(const std::string& sql) { RawDb(db_path_).Exec(sql); }

// The namespace is needed: the bare name would find this member, which takes no store.
void SqliteTest::CreateDefinedTables() { testing::CreateDefinedTables(*Store()); }

std::unique_ptr<host::Cursor> SqliteTest::Open(host::Backend& store, std::string_view table) {
  return OpenTable(store, table);
}

}  // namespace fl::testing
