// The parser's failures in the program's words: "firma select: unknown option --yaer (did you
// mean --year?)", "firma select: --year abc: not a whole number", "firma select: give --data
// ROOT or --demo, not both". The message is made from the state the parser was left in (the
// command given, the words it did not take, the options counted), not from its own text.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace fl::cli {

// The accounting years an option takes (RokKsiegowy).
inline constexpr int64_t kMinYear = 1;
inline constexpr int64_t kMaxYear = 9999;

// Checks that the option's value is a whole number from `min` to `max`, so that the parser's
// conversion never fails: "--year abc: not a whole number", "--jobs 0: not between 1 and 1024".
void CheckWholeNumber(CLI::Option* option, int64_t min, int64_t max);

// Checks that the option's value is one of `values`: "--format xml: not one of table, csv".
void CheckOneOf(CLI::Option* option, std::vector<std::string> values);

// The one line (without its newline) for a failed parse of `app`, the program, with the
// arguments `args` (without the program's name): its commands as far as they were given, then
// what is wrong. A failure it has no words for keeps the parser's text.
std::string ParseFailure(const CLI::App* app, const CLI::Error& error,
                         const std::vector<std::string>& args);

// "firma settings" for the command the parse reached (the program when none).
std::string CommandPath(const CLI::App* command);

// What an error line of `command` begins with: "firma: settings get: " ("firma: " for the
// program itself), so that every error of the program reads "firma: " first.
std::string ErrorPrefix(const CLI::App* command);

// The command the parse reached: the deepest one given.
const CLI::App* CommandGiven(const CLI::App* app);

// "unknown command WORD (did you mean ...?)" or "... (commands: a, b, c)" for a word given
// where one of the commands of `parent` belongs.
std::string UnknownCommand(const CLI::App* parent, const std::string& shown,
                           const std::string& word);

}  // namespace fl::cli
