/*
 * Gives each test a private corner of a shared PostgreSQL server and a plain libpq connection to
 * look into it. The server's connection string comes from the environment; TestSchema creates a
 * uniquely named schema there and derives a string that carries the name as both search path and
 * application name. Connections opened with that string therefore find the test's tables without
 * qualifying them, and their locks can be told from those of other tests. A failed connection or
 * statement is recorded as a test failure and then thrown, so the test stops at that point.
 */
#include "firma/tests/postgres/pg_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <random>
#include <stdexcept>

namespace fl::testing {

std::string TestServer() {
  const char* server = std::getenv("FIRMA_TEST_POSTGRES");
  return server ? server : "";
}

bool SkipWithoutServer() {
  if (!TestServer().empty()) return false;
  // GTEST_SKIP returns from the enclosing function without a value, which a function returning
  // bool can't do. The lambda takes that return, and the caller learns of the skip from the
  // result.
  [] {
    GTEST_SKIP() << "FIRMA_TEST_POSTGRES is not set: no PostgreSQL server to test on "
                    "(scripts/postgres-test-cluster.sh start prints one)";
  }();
  return true;
}

namespace {

std::string Quoted(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    // In a connection string a quote or backslash inside a quoted value takes a backslash before
    // it: a'b becomes 'a\'b'.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

std::string WithSetting(const std::string& conninfo, const std::string& key,
                        const std::string& value) {
  char* why = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &why);
  if (options == nullptr) {
    ADD_FAILURE() << "cannot read the connection string: " << (why ? why : "?");
    PQfreemem(why);
    return conninfo;
  }
  std::string out;
  bool set = false;
  // libpq lists every keyword it knows, with a null value for those not given. A known key is
  // therefore set inside the loop even if the string lacked it, and the append after the loop
  // serves only keywords not in the list.
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    std::string k = o->keyword;
    if (k == key) {
      out += k + "=" + Quoted(value) + " ";
      set = true;
    } else if (o->val != nullptr) {
      out += k + "=" + Quoted(o->val) + " ";
    }
  }
  PQconninfoFree(options);
  if (!set) out += key + "=" + Quoted(value);
  return out;
}

std::string ServerName(const std::string& conninfo) {
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), nullptr);
  std::string host = "localhost", port = "5432", db;
  // A string that can't be parsed gives a null list and leaves the defaults. Otherwise "host=db
  // port=5433 dbname=x" gives "db:5433/x".
  for (PQconninfoOption* o = options; o && o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    std::string k = o->keyword;
    if (k == "host") host = o->val;
    if (k == "port") port = o->val;
    if (k == "dbname") db = o->val;
  }
  PQconninfoFree(options);
  return host + ":" + port + "/" + db;
}

RawDb::RawDb(const std::string& conninfo) {
  conn_ = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn_) != CONNECTION_OK) {
    ADD_FAILURE() << "cannot connect: " << PQerrorMessage(conn_);
    throw std::runtime_error("no connection");
  }
  // Silences notices, such as the one for DROP TABLE IF EXISTS on a missing table, which libpq
  // would print to stderr.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
  // Fixes the text form of values, so comparisons don't depend on the server's settings.
  Exec("SET client_encoding = 'UTF8'; SET datestyle = 'ISO, YMD'");
}

RawDb::~RawDb() { PQfinish(conn_); }

void RawDb::Exec(const std::string& sql) {
  // Several statements in one string run as one transaction unless they contain transaction
  // commands of their own, so a failing one undoes those before it.
  PGresult* r = PQexec(conn_, sql.c_str());
  ExecStatusType s = PQresultStatus(r);
  if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
    // Copied first, because PQclear frees the message.
    std::string text = PQresultErrorMessage(r);
    PQclear(r);
    ADD_FAILURE() << sql << ": " << text;
    throw std::runtime_error(text);
  }
  PQclear(r);
}

std::vector<std::vector<std::string>> RawDb::Rows(const std::string& sql) {
  PGresult* r = PQexec(conn_, sql.c_str());
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    std::string text = PQresultErrorMessage(r);
    PQclear(r);
    ADD_FAILURE() << sql << ": " << text;
    throw std::runtime_error(text);
  }
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < PQntuples(r); ++i) {
    std::vector<std::string> row;
    for (int c = 0; c < PQnfields(r); ++c) {
      // A null and the text "NULL" look the same in the result.
      row.push_back(PQgetisnull(r, i, c) ? "NULL" : PQgetvalue(r, i, c));
    }
    rows.push_back(std::move(row));
  }
  PQclear(r);
  return rows;
}

std::string RawDb::Snapshot() {
  std::string out;
  // Each table's name is fetched twice: plain for the heading, quoted for use inside the next
  // queries.
  for (const auto& table :
       Rows("SELECT c.relname, quote_ident(c.relname) FROM pg_class c JOIN pg_namespace n ON "
            "n.oid = c.relnamespace WHERE n.nspname = current_schema() AND c.relkind = 'r' "
            "ORDER BY 1")) {
    out += table[0] + ": ";
    out += Text(
        "SELECT string_agg(a.attname || ' ' || format_type(a.atttypid, a.atttypmod), ', ' "
        "ORDER BY a.attnum) FROM pg_attribute a WHERE a.attrelid = '" +
        table[1] + "'::regclass AND a.attnum > 0 AND NOT a.attisdropped");
    // Rows are sorted by their text, so two snapshots are equal even if the server stores the rows
    // in another order.
    out += "\n" + Text("SELECT coalesce(string_agg(t::text, E'\\n' ORDER BY t::text), '') FROM " +
                       table[1] + " t");
    out += "\n";
  }
  out += Indexes("");
  return out;
}

std::string RawDb::Indexes(const std::string& table) {
  // By the catalogue's own tables: pg_indexes would describe every schema's indexes, and
  // those of other tests may vanish under it. In string_agg, ORDER BY 1 would order by the
  // constant and leave the catalogue's order, which changes as the server reuses its pages.
  return Text(
      "SELECT coalesce(string_agg(pg_get_indexdef(i.indexrelid), E'\\n' ORDER BY "
      "pg_get_indexdef(i.indexrelid)), '') FROM "
      "pg_index i JOIN pg_class c ON c.oid = i.indrelid WHERE c.relnamespace = "
      "current_schema()::regnamespace" +
      (table.empty() ? std::string() : " AND c.relname = '" + table + "'"));
}

int64_t RawDb::AdvisoryLocks(const std::string& application) {
  return Int(
      "SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid WHERE "
      "l.locktype = 'advisory' AND a.application_name = '" +
      application + "'");
}

TestSchema::TestSchema() {
  std::random_device random;
  char name[40];
  // Process id and random number keep parallel test programs apart. The name is all lower case, so
  // it can stand unquoted in SQL, and at 22 characters or fewer it fits the buffer.
  std::snprintf(name, sizeof name, "t_%d_%08x", int(::getpid()), unsigned(random()));
  name_ = name;
  // Uses the plain server string, since the schema's own string exists only after this.
  RawDb(TestServer()).Exec("CREATE SCHEMA " + name_);
  conninfo_ = WithSetting(WithSetting(TestServer(), "options", "-c search_path=" + name_),
                          "application_name", name_);
}

TestSchema::~TestSchema() {
  try {
    // CASCADE is needed because the tests leave their tables in the schema.
    RawDb(TestServer()).Exec("DROP SCHEMA " + name_ + " CASCADE");
  } catch (const std::exception&) {
    // The failure is already a failed expectation.
  }
}

void PgTest::SetUp() {
  // Leaves schema_ and raw_ null after a skip; a derived SetUp must test IsSkipped() before it
  // uses them.
  if (SkipWithoutServer()) return;
  schema_ = std::make_unique<TestSchema>();
  raw_ = std::make_unique<RawDb>(schema_->conninfo());
}

std::unique_ptr<host::PostgresBackend> PgTest::Store(int64_t year,
                                                     std::chrono::milliseconds lock_wait) {
  host::PostgresOptions options;
  options.conninfo = conninfo();
  options.year = year;
  options.lock_wait = lock_wait;
  return host::NewPostgresBackend(options);
}

void PgTest::CreateDefinedTables() { testing::CreateDefinedTables(*Store()); }

std::unique_ptr<host::Cursor> PgTest::Open(host::Backend& store, std::string_view table) {
  return OpenTable(store, table);
}

}  // namespace fl::testing
