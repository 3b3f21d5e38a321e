// The firma program: its commands, their options and their exit statuses.
//
//   firma [-q | -v] select (ROOT | --data ROOT | --demo) [--year YEAR] [--month MONTH]
//                [--firma-id N] [--no-warehouse-check] [--warehouse CODE]
//                [--no-print-settings] [--json] [--dry-run]
//   firma demo DIR [--sql | --postgres CONNINFO]
//   firma settings list|get NAME|set NAME VALUE [ROOT | --data ROOT] [--year YEAR] [--json]
//
// Without ROOT or --data, select and settings take the data set from FIRMA_DATA. Standard
// output holds only what was asked for; notes on what a command did go to the error stream,
// and nowhere with -q.
//   firma check ROOT... (see cli/check_command.h)
//   firma help [COMMAND [COMMAND]], firma COMMAND --help (the whole help), firma COMMAND -h
//   (the usage and the options, one line each), firma --version
//
// -q and -v are the program's, taken before or after the command. Exit statuses: 0 the
// command completed (reports of a selection do not change that); 1 it did not complete (an
// error reached the caller's handler, a refused lock, a failed write); 2 a usage error, or a
// data set or argument that cannot be used. Every error is one line on the error stream
// naming what failed; a usage error prints nothing else.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace fl::cli {

// Runs the program with its arguments (argv[0] included); results go to `out`, errors to
// `err`. Returns the exit status.
int RunFirma(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// The words the parser knows at one command, for the completion script to offer.
struct CommandWords {
  std::string command{};                 // "" for the program, "select", "settings get"
  std::vector<std::string> options{};    // every name of every option taken there
  std::vector<std::string> valued{};     // the names of those that take a value
  std::vector<std::string> arguments{};  // the arguments' names ("DIR", "ROOT")
  std::vector<std::string> commands{};   // the commands below it
};

// The program's and every command's words, the program first, then each command and the
// commands below it.
std::vector<CommandWords> CommandLineWords();

}  // namespace fl::cli
