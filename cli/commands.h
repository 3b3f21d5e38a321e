// The firma program: its commands, their options and their exit statuses.
//
//   firma select (--data ROOT | --demo) [--year YYYY] [--month M] [--firma-id N] [--quiet]
//                [--warehouse CODE] [--no-print-settings] [--json] [--dry-run]
//   firma demo DIR [--sql | --postgres CONNINFO]
//   firma settings list|get NAME|set NAME VALUE --data ROOT [--year YYYY] [--json]
//
// Exit statuses: 0 the command completed (reports of a selection do not change that); 1 it
// did not complete (an error reached the caller's handler, a refused lock, a failed write);
// 2 a usage error, or a data set or argument that cannot be used. Every error is one line on
// the error stream naming what failed.
#pragma once

#include <ostream>

namespace fl::cli {

// Runs the program with its arguments (argv[0] included); results go to `out`, errors to
// `err`. Returns the exit status.
int RunFirma(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace fl::cli
