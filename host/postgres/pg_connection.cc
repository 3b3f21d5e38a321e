// The PostgreSQL store's connection layer. What it holds:
// - WithoutPassword: every secret taken out of a text before it is shown.
// - ServerError: the one translation of server and libpq failures into errors.
// - Result: the answer to one statement.
// - Connection: statements sent alone or in pipelines, one round trip a call, and a broken
//   connection opened again at the next call.
#include "firma/host/postgres/pg_connection.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <regex>

#include "firma/common/names.h"
#include "firma/host/postgres/postgres_backend.h"
#include "firma/host/postgres/postgres_module.h"

namespace fl::host {

namespace {

// The keys whose values libpq treats as secret (it shows them as '*'), longest first, and
// password and sslpassword whatever the libpq at hand says.
const std::vector<std::string>& SecretKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out = {"password", "sslpassword"};
    if (PQconninfoOption* defaults = PQconndefaults()) {
      for (PQconninfoOption* o = defaults; o->keyword != nullptr; ++o) {
        if (o->dispchar == nullptr || std::strchr(o->dispchar, '*') == nullptr) continue;
        std::string key = o->keyword;
        for (char& c : key) c = FoldCase(c);
        if (std::find(out.begin(), out.end(), key) == out.end()) out.push_back(key);
      }
      PQconninfoFree(defaults);
    }
    std::sort(out.begin(), out.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return out;
  }();
  return keys;
}

// A key as a URI may spell it too: every character also as its percent escape.
std::string KeyPattern(std::string_view key) {
  std::string out;
  for (char c : key) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
    out += "(?:";
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out += c;
    } else {
      out += std::string("[") + c + "]";
    }
    out += std::string("|") + escaped;
    if (std::isalpha(static_cast<unsigned char>(c))) {
      // the escape of the other letter case, which the key matches too
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c ^ 0x20));
      out += std::string("|") + escaped;
    }
    out += ")";
  }
  return out;
}

struct SecretPattern {
  std::string key;
  std::regex pattern;
};

const std::vector<SecretPattern>& SecretPatterns() {
  static const std::vector<SecretPattern> patterns = [] {
    std::vector<SecretPattern> out;
    for (const std::string& key : SecretKeys()) {
      // key=value anywhere, also inside another value (options='-c password=x') and in a
      // URI's parameters; a quoted value to its closing quote, any other to the next blank.
      out.push_back({key, std::regex(KeyPattern(key) + R"(\s*(?:=|%3D)\s*('([^'\\]|\\.)*'?|\S*))",
                                     std::regex::icase)});
    }
    return out;
  }();
  return patterns;
}

}  // namespace

std::string WithoutPassword(std::string_view text) {
  static const std::regex uri(R"((postgres(ql)?://[^:/@\s]*):[^@\s]*@)", std::regex::icase);
  std::string out(text);
  for (const SecretPattern& secret : SecretPatterns()) {
    out = std::regex_replace(out, secret.pattern, secret.key + "=***");
  }
  return std::regex_replace(out, uri, "$1:***@");
}

namespace pg {

namespace {

// What every connection of the process has done, for PostgresStoreCounters.
std::atomic<int64_t> connections_opened{0};
std::atomic<int64_t> round_trips_made{0};
std::atomic<int64_t> statements_sent{0};

// A round trip made, carrying `statements`; `connected` when it (re)opened a connection.
void Count(bool connected, int64_t statements = 0) {
  if (connected) connections_opened.fetch_add(1, std::memory_order_relaxed);
  round_trips_made.fetch_add(1, std::memory_order_relaxed);
  statements_sent.fetch_add(statements, std::memory_order_relaxed);
}

// libpq's messages end with a newline and put hints on lines of their own.
std::string OneLine(std::string_view message) {
  std::string out;
  for (char c : message) {
    if (c == '\n') {
      out += "; ";
    } else if (c != '\t' && c != '\r') {
      out += c;
    }
  }
  while (out.size() >= 2 && out.compare(out.size() - 2, 2, "; ") == 0) out.resize(out.size() - 2);
  return WithoutPassword(out);
}

Failure FromResult(PGresult* result, PGconn* conn) {
  Failure f;
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (state != nullptr) f.sqlstate = state;
  if (primary != nullptr) {
    f.message = OneLine(primary);
  } else if (result != nullptr && *PQresultErrorMessage(result) != '\0') {
    f.message = OneLine(PQresultErrorMessage(result));
  } else {
    f.message = OneLine(PQerrorMessage(conn));
  }
  f.connection_lost = PQstatus(conn) == CONNECTION_BAD;
  return f;
}

const char* const kKeywords[] = {"dbname", "client_encoding", "fallback_application_name", nullptr};

// The server as messages name it, from the connection libpq made or tried.
std::string ServerName(PGconn* conn, PQconninfoOption* parsed) {
  auto option = [&](const char* key) -> std::string {
    for (PQconninfoOption* o = parsed; o != nullptr && o->keyword != nullptr; ++o) {
      if (std::string_view(o->keyword) == key && o->val != nullptr) return o->val;
    }
    return "";
  };
  auto pick = [](const char* live, std::string given, const char* fallback) {
    if (live != nullptr && *live != '\0') return std::string(live);
    return given.empty() ? std::string(fallback) : given;
  };
  std::string host = pick(PQhost(conn), option("host"), "localhost");
  std::string port = pick(PQport(conn), option("port"), "5432");
  std::string db = pick(PQdb(conn), option("dbname"), "");
  return host + ":" + port + "/" + db;
}

[[noreturn]] void RaiseOpen(ErrorKind kind, std::string description, std::string detail) {
  Error e;
  e.kind = kind;
  e.operation = "open";
  e.description = std::move(description);
  e.detail = std::move(detail);
  fl::Raise(std::move(e));
}

// Why a connection could not be made, told from what libpq knows of the attempt.
[[noreturn]] void RaiseConnect(PGconn* conn, const std::string& conninfo,
                               const std::string& server) {
  const std::string subject = "database " + server;
  const std::string detail = OneLine(PQerrorMessage(conn));
  const std::string user = PQuser(conn) ? PQuser(conn) : "";
  if (PQconnectionNeedsPassword(conn)) {
    RaiseOpen(ErrorKind::kDatabase,
              subject + " asks for the password of user " + user +
                  ", and none is given (PGPASSWORD or the password file ~/.pgpass)",
              detail);
  }
  if (PQconnectionUsedPassword(conn)) {
    RaiseOpen(ErrorKind::kDatabase, subject + " refused the password of user " + user, detail);
  }
  const char* const values[] = {conninfo.c_str(), "UTF8", "firma", nullptr};
  if (PQpingParams(kKeywords, values, 1) == PQPING_NO_RESPONSE) {
    RaiseOpen(ErrorKind::kIo, subject + " cannot be reached", detail);
  }
  RaiseOpen(ErrorKind::kDatabase, subject + " refused the connection", detail);
}

void IgnoreNotice(void*, const char*) {}

}  // namespace

Error ServerError(const std::string& server, const Place& place, const Failure& failure) {
  Error e;
  e.operation = std::string(place.operation);
  e.table = std::string(place.table);
  e.column = std::string(place.column);
  e.detail = failure.message;
  const std::string subject = "database " + server;
  const std::string_view state = failure.sqlstate;
  const std::string_view cls = state.substr(0, std::min<size_t>(2, state.size()));
  if (failure.connection_lost || cls == "08" || state == "57P01" || state == "57P02" ||
      state == "57P03") {
    e.kind = ErrorKind::kIo;
    e.description = "the connection to " + subject + " was lost";
  } else if (state == "55P03" || state == "40001" || state == "40P01") {
    e.kind = ErrorKind::kLocked;
    e.description = subject + " is locked by another user";
  } else if (state == "42P01" || state == "42703") {
    e.kind = ErrorKind::kNotFound;
    e.description = subject + " no longer has what the store read from its catalogue";
  } else if (cls == "53") {
    e.kind = ErrorKind::kIo;
    e.description = state == "53100" ? subject + " cannot grow: the disk is full"
                                     : subject + " has run out of resources";
  } else if (state == "25006" || state == "42501") {
    e.kind = ErrorKind::kIo;
    e.description = subject + " may not be written";
  } else if (cls == "XX") {
    e.kind = ErrorKind::kCorrupt;
    e.description = subject + " is damaged";
  } else {
    e.kind = ErrorKind::kDatabase;
    e.description = subject + " refused the operation";
  }
  if (!state.empty()) {
    e.detail += (e.detail.empty() ? "" : ", ") + std::string("SQLSTATE ") + std::string(state);
  }
  return e;
}

// ---- Result ----

bool Result::ok() const {
  if (!result_) return false;
  ExecStatusType s = PQresultStatus(result_.get());
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

Failure Result::failure() const {
  Failure f;
  if (!result_) {
    f.connection_lost = true;
    return f;
  }
  const char* state = PQresultErrorField(result_.get(), PG_DIAG_SQLSTATE);
  const char* primary = PQresultErrorField(result_.get(), PG_DIAG_MESSAGE_PRIMARY);
  if (state != nullptr) f.sqlstate = state;
  f.message = OneLine(primary ? primary : PQresultErrorMessage(result_.get()));
  return f;
}

std::string_view Result::Text(int row, int column) const {
  return std::string_view(PQgetvalue(result_.get(), row, column),
                          size_t(PQgetlength(result_.get(), row, column)));
}

int64_t Result::Integer(int row, int column) const {
  std::string_view s = Text(row, column);
  int64_t n = 0;
  std::from_chars(s.data(), s.data() + s.size(), n);
  return n;
}

int64_t Result::Affected() const {
  std::string_view s = result_ ? PQcmdTuples(result_.get()) : "";
  int64_t n = 0;
  std::from_chars(s.data(), s.data() + s.size(), n);
  return n;
}

// ---- Connection ----

std::unique_ptr<Connection> Connection::Open(const std::string& conninfo) {
  char* why = nullptr;
  PQconninfoOption* parsed = PQconninfoParse(conninfo.c_str(), &why);
  if (parsed == nullptr) {
    // libpq quotes pieces of the text it could not read; one of them could be a secret.
    std::string detail = why ? OneLine(why) : "out of memory";
    PQfreemem(why);
    if (WithoutPassword(conninfo) != conninfo) detail = "";
    RaiseOpen(ErrorKind::kArgument, "the connection string cannot be read", detail);
  }
  bool has_password = false;
  for (PQconninfoOption* o = parsed; o->keyword != nullptr; ++o) {
    if (std::string_view(o->keyword) == "password" && o->val != nullptr) has_password = true;
  }
  if (has_password) {
    PQconninfoFree(parsed);
    RaiseOpen(ErrorKind::kArgument,
              "the connection string holds a password; it must come from PGPASSWORD or the "
              "password file (~/.pgpass) instead",
              "");
  }
  // The library's texts become UTF-8 at this edge, so the session speaks UTF-8 whatever the
  // connection string or the environment say.
  const char* const values[] = {conninfo.c_str(), "UTF8", "firma", nullptr};
  PGconn* conn = PQconnectdbParams(kKeywords, values, 1);
  if (conn == nullptr) {
    PQconninfoFree(parsed);
    RaiseOpen(ErrorKind::kInternal, "out of memory", "");
  }
  std::string server = ServerName(conn, parsed);
  PQconninfoFree(parsed);
  if (PQstatus(conn) != CONNECTION_OK) {
    std::optional<Error> error = RunSilently([&] { RaiseConnect(conn, conninfo, server); });
    PQfinish(conn);
    fl::Raise(std::move(*error));
  }
  PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
  Count(/*connected=*/true);
  return std::unique_ptr<Connection>(new Connection(conn, std::move(server)));
}

Connection::~Connection() { PQfinish(conn_); }

void Connection::Revive(const Place& place) {
  if (PQstatus(conn_) != CONNECTION_BAD) return;
  PQreset(conn_);
  ++round_trips_;
  Count(/*connected=*/true);
  ++epoch_;
  needs_setup_ = true;
  if (PQstatus(conn_) != CONNECTION_OK) {
    Failure f;
    f.connection_lost = true;
    f.message = OneLine(PQerrorMessage(conn_));
    Raise(f, place);
  }
}

void Connection::Raise(const Failure& failure, const Place& place) const {
  fl::Raise(ServerError(server_, place, failure));
}

void Connection::RaiseFirstFailure(const std::vector<Result>& results, const Place& place) const {
  for (const Result& r : results) {
    if (!r.ok()) Raise(r.failure(), place);
  }
}

bool Connection::Send(const std::vector<const Step*>& sent, std::vector<Result>* results,
                      Failure* lost) {
  auto broken = [&](PGresult* r) {
    *lost = FromResult(r, conn_);
    lost->connection_lost = true;
    // A connection that broke in the middle of a pipeline is dropped whole, so that the next
    // call starts on a new one.
    if (PQstatus(conn_) != CONNECTION_BAD) {
      PQreset(conn_);
      ++round_trips_;
      Count(/*connected=*/true);
      ++epoch_;
      needs_setup_ = true;
    }
    return false;
  };
  if (PQenterPipelineMode(conn_) != 1) return broken(nullptr);
  for (size_t i = 0; i < sent.size(); ++i) {
    const Step& s = *sent[i];
    std::vector<const char*> values;
    values.reserve(s.params.size());
    for (const Param& p : s.params) values.push_back(p ? p->c_str() : nullptr);
    if (PQsendQueryParams(conn_, s.sql.c_str(), int(values.size()), nullptr, values.data(), nullptr,
                          nullptr, 0) != 1) {
      return broken(nullptr);
    }
    if ((s.sync_after || i + 1 == sent.size()) && PQpipelineSync(conn_) != 1) {
      return broken(nullptr);
    }
  }
  ++round_trips_;
  statements_ += int64_t(sent.size());
  Count(/*connected=*/false, int64_t(sent.size()));
  results->clear();
  results->reserve(sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    PGresult* r = PQgetResult(conn_);
    if (r == nullptr || PQstatus(conn_) == CONNECTION_BAD) {
      bool lost_now = broken(r);
      PQclear(r);
      return lost_now;
    }
    results->emplace_back(r);
    while (PGresult* extra = PQgetResult(conn_)) PQclear(extra);
    if (sent[i]->sync_after || i + 1 == sent.size()) {
      PGresult* sync = PQgetResult(conn_);
      bool synced = sync != nullptr && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
      PQclear(sync);
      if (!synced) return broken(nullptr);
    }
  }
  if (PQexitPipelineMode(conn_) != 1) return broken(nullptr);
  return true;
}

std::vector<Result> Connection::Pipeline(const std::vector<Step>& steps, const Place& place,
                                         bool repeatable) {
  // The session's own settings: dates in ISO form, whatever the server's default.
  static const Step kSetup{
      "SELECT pg_catalog.set_config('datestyle', 'ISO, YMD', false)", {}, true};
  for (int attempt = 0;; ++attempt) {
    Revive(place);
    const bool setup = needs_setup_;
    std::vector<const Step*> sent;
    if (setup) sent.push_back(&kSetup);
    for (const Step& s : steps) sent.push_back(&s);
    std::vector<Result> results;
    Failure lost;
    if (!Send(sent, &results, &lost)) {
      // Statements that change nothing run again on a new connection once: a server that
      // restarted, or a session that was ended, costs the caller nothing then.
      if (repeatable && attempt == 0) {
        Revive(place);
        continue;
      }
      Raise(lost, place);
    }
    if (setup) {
      if (!results.front().ok()) Raise(results.front().failure(), place);
      results.erase(results.begin());
      needs_setup_ = false;
    }
    return results;
  }
}

}  // namespace pg

PostgresCounters PostgresStoreCounters() {
  return {.connections = pg::connections_opened.load(std::memory_order_relaxed),
          .round_trips = pg::round_trips_made.load(std::memory_order_relaxed),
          .statements = pg::statements_sent.load(std::memory_order_relaxed)};
}

}  // namespace fl::host
