// The exported entry of the PostgreSQL store module.
#include "firma/host/postgres/postgres_module.h"
#include "firma/version.h"

// C linkage leaves the name unmangled, so a loader can look it up; the static table behind the
// pointer stays valid while the module is loaded.
extern "C" __attribute__((visibility("default"))) const fl::host::PostgresModule*
firma_postgres_module() {
  static const fl::host::PostgresModule module{
      .abi = fl::host::kPostgresModuleAbi,
      .version = FIRMA_VERSION,
      .open = &fl::host::NewPostgresBackend,
      .without_password = &fl::host::WithoutPassword,
      .counters = &fl::host::PostgresStoreCounters,
  };
  return &module;
}
