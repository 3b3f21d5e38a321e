// The errors the data set raises about itself: its directories, its configuration and the
// globals that name its year. Every one carries the operation "data set", and names what it is
// about as its table: the root or a path under it as the caller gave the root ("/srv/firma",
// "/srv/firma/dataset.conf:3"), or a global; its description says what is wrong with it.
#pragma once

#include <string>

#include "firma/common/error.h"

namespace fl::host {

// Raises an error of `kind` naming `table` (a table, a file or a global of the data set).
[[noreturn]] void RaiseDataSet(ErrorKind kind, std::string table, std::string description);

// Raises an error of `kind` about a file or directory of the data set that the system refuses
// us: `path` is the system's (UTF-8) path, named in code page 852; `detail` is the system's
// own words.
[[noreturn]] void RaiseSystem(ErrorKind kind, const std::string& path, std::string description,
                              std::string detail);

}  // namespace fl::host
