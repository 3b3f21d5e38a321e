// A demo data set whose writing fails part way leaves nothing behind in its directory, nor in
// its PostgreSQL database, so that it can be written again there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "firma/host/postgres/postgres_backend.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/tests/postgres/pg_fixture.h"
#include "firma/tests/support/test_helpers.h"

namespace fl::testing {
namespace {

namespace fs = std::filesystem;

// The error of writing the demo in a child process whose files may grow to `file_limit`
// bytes at most (a full disk, as far as the demo can tell), as "kind: message"; "" when it
// succeeded.
std::string DemoWithFileLimit(const std::string& dir, rlim_t file_limit,
                              const host::DemoDataSetOptions& options = {}) {
  TempDir out;
  const std::string result = out / "result";
  pid_t child = fork();
  if (child == 0) {
    rlimit limit{file_limit, file_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    std::string what;
    try {
      host::WriteDemoDataSet(dir, options);
    } catch (const ErrorException& e) {
      what = std::string(ErrorKindName(e.error().kind)) + ": " + e.error().Message();
    }
    limit = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::ofstream(result) << what;
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended by " << status;
  return FileContents(result);
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    out.push_back(e.path().string());
  }
  return out;
}

TEST(DemoFailure, WhatAFailedDemoWroteIsRemoved) {
  const std::string server = TestServer();
  // A search_path naming no schema: the server refuses the first table, after the year
  // directories were made.
  const std::string no_schema =
      server.empty() ? "" : WithSetting(server, "options", "-csearch_path=no_such_schema");
  struct Case {
    const char* name;
    bool exists;        // the directory is there, empty, before the demo
    bool needs_server;  // writes to PostgreSQL
    std::string dir;    // under the test's directory
    std::function<std::string(const std::string& dir)> write;  // the error, as "kind: message"
    std::function<std::string(const std::string& dir)> error;
  };
  auto refused = [&](const std::string&) -> std::string {
    return "database: XDLSTRUCTUREUPDATE FIRMA: database " +
           (server.empty() ? "" : ServerName(server)) +
           " refused the operation (no schema has been selected to create in, SQLSTATE 3F000)";
  };
  auto postgres = [&](const std::string& dir) {
    Error e = RaisedBy([&] { host::WriteDemoDataSet(dir, {.postgres = no_schema}); });
    return std::string(ErrorKindName(e.kind)) + ": " + e.Message();
  };
  // The temporary file of the structure update carries the process number: left out.
  auto full_disk = [](const std::string& dir) {
    return std::regex_replace(DemoWithFileLimit(dir, 4096), std::regex(R"(\.[0-9]+\.tmp)"), ".tmp");
  };
  // The SQLite database lies in the directory, and goes with it: it is the largest file, and
  // the first one the limit stops.
  auto sqlite_full_disk = [](const std::string& dir) {
    return DemoWithFileLimit(dir, 305, {.sql = true});
  };
  auto sqlite_too_large = [](const std::string& dir) {
    return "io: XDLSTRUCTUREUPDATE FIRMA: database " + dir +
           "/firma.db cannot be read or written (disk I/O error, code 778)";
  };
  auto too_large = [](const std::string& dir) {
    return "io: XDLSTRUCTUREUPDATE FIRMA: " + dir +
           "/2023/FIRMA.dbf.tmp: write failed (File too large)";
  };
  const Case cases[] = {
      {"PostgreSQL, a new directory and its parent", false, true, "new/demo", postgres, refused},
      {"PostgreSQL, an empty directory", true, true, "demo", postgres, refused},
      {"files, a new directory", false, false, "demo", full_disk, too_large},
      {"files, an empty directory", true, false, "demo", full_disk, too_large},
      {"SQLite, a new directory", false, false, "demo", sqlite_full_disk, sqlite_too_large},
      {"SQLite, an empty directory", true, false, "demo", sqlite_full_disk, sqlite_too_large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_server && server.empty()) continue;  // no FIRMA_TEST_POSTGRES
    TempDir top;
    const std::string dir = top / c.dir;
    if (c.exists) fs::create_directories(dir);
    for (int attempt = 1; attempt <= 2; ++attempt) {
      SCOPED_TRACE(attempt);
      // The second attempt fails as the first did, never as a directory already filled.
      EXPECT_EQ(c.write(dir), c.error(dir));
      EXPECT_EQ(Entries(top.path()),
                c.exists ? std::vector<std::string>{dir} : std::vector<std::string>{});
    }
  }
  // Once nothing stops it, the demo is written where one failed.
  TempDir top;
  ASSERT_NE(DemoWithFileLimit(top / "demo", 4096), "");
  EXPECT_EQ(DemoWithFileLimit(top / "demo", RLIM_INFINITY), "");
  EXPECT_TRUE(fs::exists(top / "demo/2024/FIRMA.dbf"));
}

// The demo fails on a full disk after it stored the company and settings rows on the server.
// The schema is then as it was: the tables the demo created are gone, the tables that were
// there (empty, or another program's) are kept, without the demo's rows. The demo can then be
// written into the same database.
TEST(DemoFailure, WhatAFailedDemoStoredOnPostgresIsRemoved) {
  if (SkipWithoutServer()) return;
  struct Case {
    const char* name;
    std::vector<std::string> empty_tables;  // made by the store before the demo
    bool other_table;                       // a table of another program, with a row
  };
  const Case cases[] = {
      {"a database without tables", {}, false},
      {"the company and warehouse tables there, empty", {"FIRMA", "MAGAZYN"}, false},
      {"another program's table there", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSchema schema;
    RawDb raw(schema.conninfo());
    if (c.other_table) {
      raw.Exec("CREATE TABLE kept (n integer)");
      raw.Exec("INSERT INTO kept VALUES (7)");
    }
    {
      std::unique_ptr<host::PostgresBackend> store =
          host::NewPostgresBackend({.conninfo = schema.conninfo(), .year = 2023});
      for (const std::string& table : c.empty_tables) store->UpdateStructure(table);
    }
    const std::string before = raw.Snapshot();
    TempDir top;
    const std::string dir = top / "demo";
    // Files of 305 bytes at most: the first year's company and settings rows are stored, and
    // the journal table, the first file past that size, fails.
    EXPECT_EQ(DemoWithFileLimit(dir, 305, {.postgres = schema.conninfo()}),
              "io: RECAPPEND WPISY: " + dir + "/2023/WPISY.dbf: write failed (File too large)");
    EXPECT_EQ(raw.Snapshot(), before);
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(DemoWithFileLimit(dir, RLIM_INFINITY, {.postgres = schema.conninfo()}), "");
    EXPECT_EQ(raw.Text("SELECT string_agg(\"ROK\"::text, ' ' ORDER BY 1) FROM \"FIRMA\""),
              "2023 2024");
    if (c.other_table) {
      EXPECT_EQ(raw.Text("SELECT string_agg(n::text, ' ') FROM kept"), "7");
    }
  }
}

// The failure stays the error the user sees; the database the demo could not clean is named
// after it, with why, and what could be taken out of it is gone.
TEST(DemoFailure, ADatabaseLeftUncleanIsNamedAfterTheFailure) {
  if (SkipWithoutServer()) return;
  TestSchema schema;
  RawDb raw(schema.conninfo());
  {
    std::unique_ptr<host::PostgresBackend> store =
        host::NewPostgresBackend({.conninfo = schema.conninfo(), .year = 2023});
    store->UpdateStructure("FIRMA");
  }
  // Another program keeps the rows of the company table from being deleted.
  raw.Exec(
      "CREATE FUNCTION keep() RETURNS trigger LANGUAGE plpgsql AS "
      "$$BEGIN RAISE EXCEPTION 'rows are kept'; END$$");
  raw.Exec("CREATE TRIGGER keep BEFORE DELETE ON \"FIRMA\" FOR EACH ROW EXECUTE FUNCTION keep()");
  TempDir top;
  const std::string dir = top / "demo";
  const std::string server = ServerName(schema.conninfo());
  EXPECT_EQ(DemoWithFileLimit(dir, 305, {.postgres = schema.conninfo()}),
            "io: RECAPPEND WPISY: " + dir +
                "/2023/WPISY.dbf: write failed (File too large; the demo's tables and rows could "
                "not be removed from database " +
                server + ": DELETE FIRMA: database " + server +
                " refused the operation (rows are kept, SQLSTATE P0001))");
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(raw.Text("SELECT string_agg(table_name, ' ' ORDER BY 1) FROM "
                     "information_schema.tables WHERE table_schema = current_schema()"),
            "FIRMA");
}

}  // namespace
}  // namespace fl::testing
