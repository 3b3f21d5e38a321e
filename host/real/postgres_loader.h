// Loading the PostgreSQL store module (host/postgres/postgres_module.h) on first use.
//
// The module is looked for, in this order, in
//   - the directory FIRMA_MODULE_DIR names, when it is set (and only there),
//   - the installed layout beside the running program (bin/../lib/firma, fixed at build time),
//   - the build tree's module directory, for the programs and tests of the build,
//   - the installation's module directory (CMAKE_INSTALL_FULL_LIBDIR/firma), for programs
//     installed elsewhere that embed the host.
#pragma once

#include <string>
#include <vector>

#include "firma/host/postgres/postgres_module.h"

namespace fl::host {

// The module, loaded once per process and kept to its end; in a program that links the store
// itself (host_postgres), that one, and nothing is loaded. Raises kind io naming the module,
// the directories looked in and the loader's own words (dlerror) when it is not found, cannot
// be loaded, lacks its entry, or belongs to another build.
const PostgresModule& LoadPostgresModule();

// The module as found in `dirs`, in order, loaded each time it is called (the process keeps
// it). Raises as LoadPostgresModule.
const PostgresModule& LoadPostgresModuleFrom(const std::vector<std::string>& dirs);

// The directories LoadPostgresModule looks in, in order.
std::vector<std::string> PostgresModuleDirs();

// Connects as NewPostgresBackend does, through the module.
std::unique_ptr<PostgresBackend> OpenPostgres(const PostgresOptions& options);

// The module's counters; zeros when it has not been loaded.
PostgresCounters PostgresProcessCounters();

}  // namespace fl::host
