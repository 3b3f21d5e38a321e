// The PostgreSQL store as a module of its own: a shared object, built beside the program and
// installed with it, that a host loads only when a data set names a server (host/real loads it
// with LoadPostgresModule). A program that never meets a server never maps the client library
// and its twenty-odd dependencies.
//
// The module holds the store and the client library; the library and host code it is built
// from is shared with the loading program: the program exports its symbols, and the module's
// calls go to the program's copies where it has them, so both see one error handler.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "firma/host/postgres/postgres_backend.h"

namespace fl::host {

// What the store has done in this process, over all its connections.
struct PostgresCounters {
  int64_t connections = 0;  // connections opened, reconnections included
  int64_t round_trips = 0;  // as PostgresBackend::round_trips counts them
  int64_t statements = 0;   // statements those round trips carried
};

// The module's table of entry points. `abi` and `version` must be the loader's own: a module
// of another build is refused rather than called.
struct PostgresModule {
  int abi;
  const char* version;
  std::unique_ptr<PostgresBackend> (*open)(const PostgresOptions& options);
  std::string (*without_password)(std::string_view text);
  PostgresCounters (*counters)();
};

// Raised when the layout of PostgresModule, of the PostgresBackend it hands over and the
// cursors that gives (their virtual functions), or of what passes between them
// (PostgresOptions, PostgresCounters) changes.
inline constexpr int kPostgresModuleAbi = 4;

// The module's file name, and the name of its one exported function.
inline constexpr std::string_view kPostgresModuleFile = "libfirma_postgres.so";
inline constexpr std::string_view kPostgresModuleEntry = "firma_postgres_module";

// The store's counters in this process (pg_connection.cc keeps them).
PostgresCounters PostgresStoreCounters();

}  // namespace fl::host

// The module's one exported function; the table lives as long as the process.
extern "C" const fl::host::PostgresModule* firma_postgres_module();
