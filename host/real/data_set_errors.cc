/*
 * Raises errors of the operation "data set", either from texts passed on as given or from a system
 * path and the system's own words.
 */
#include "firma/host/real/data_set_errors.h"

#include <utility>

#include "firma/common/cp852.h"
#include "firma/host/store_errors.h"

namespace fl::host {

void RaiseDataSet(ErrorKind kind, std::string table, std::string description) {
  RaiseFor(kind, "data set", table, "", std::move(description));
}

void RaiseSystem(ErrorKind kind, const std::string& path, std::string description,
                 std::string detail) {
  Error e;
  e.kind = kind;
  e.operation = "data set";
  // Only the path is converted; description and detail go through unchanged.
  e.table = Utf8ToCp852(path);
  e.description = std::move(description);
  e.detail = std::move(detail);
  Raise(std::move(e));
}

}  // namespace fl::host
