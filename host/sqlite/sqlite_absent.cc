// The SQLite store of a build without SQLite: every database is refused, saying why, so that a
// data set configured for one fails at its open rather than reading nothing.
#include "firma/common/error.h"
#include "firma/host/sqlite/sqlite_backend.h"
#include "firma/host/store_errors.h"

namespace fl::host {

std::unique_ptr<Backend> NewSqliteBackend(const SqliteOptions& options) {
  RaiseFor(ErrorKind::kRuntime, "open", options.database, "",
           "this build of firma has no SQLite store; the database is not opened");
}

std::string SqliteLockFilePath(const std::string& database) { return database + "-reclock"; }

}  // namespace fl::host
