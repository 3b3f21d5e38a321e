// The help of the firma program and of each of its commands, in two forms.
//
// The whole help (--help, firma help COMMAND), which reads well in a terminal and which
// help2man turns into a manual page: the usage lines ("Usage: ", then "   or: ", each within
// the page's 80 columns, which make the synopsis), a paragraph saying what the command does,
// its options in groups, the exit statuses, then examples, the environment and the files.
// Headings start in the first column and end in a colon; everything under them is indented,
// and no other line in the first column ends in a colon. help2man makes "Examples:",
// "Environment:" and "Files:" sections of their own and keeps the others, "Exit status:"
// included, as parts of the description, so the exit statuses come before the examples. The
// program's help gives every exit status, variable and file; a command's gives only those
// that are its own, and a line naming the program's page for the rest, so that the pages do
// not say one thing five times.
//
// The short help (-h): the usage lines and the options, one line each, no prose.
#pragma once

#include <CLI/CLI.hpp>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fl::cli {

// The width help is wrapped to: COLUMNS when it is a number, else the width of standard
// output when that is a terminal, else 80; never less than 40.
size_t HelpWidth();

// `text` wrapped at blanks into lines of at most `width` characters (UTF-8), the first line
// indented by `first` blanks and the others by `rest`; every line ends in a newline. A word
// longer than the room stands on a line of its own.
std::string Wrap(std::string_view text, size_t width, size_t first, size_t rest);

// True for an option that takes a value (--year YEAR), false for a flag (--json).
bool TakesValue(const CLI::Option* option);

// The names an option is given by on the command line, short ones first: "-q", "--quiet".
std::vector<std::string> OptionNames(const CLI::Option* option);

// A name and what it means: an exit status, a variable, a file, an example's command.
using HelpEntry = std::pair<std::string, std::string>;

// What the help of one command says besides its options.
struct HelpTopic {
  std::vector<std::string> usage{};   // the usage lines, each starting with "firma"
  std::string description{};          // the paragraph below the usage lines
  std::vector<HelpEntry> examples{};  // command, what it does
  // The exit statuses, and the variables of the environment, whose meaning is the command's
  // own; the program's topic gives all of them. Empty: the program's say it all.
  std::vector<HelpEntry> exit_statuses{};
  std::vector<HelpEntry> environment{};
  std::vector<HelpEntry> files{};  // the files the command reads
};

class HelpFormatter : public CLI::Formatter {
 public:
  explicit HelpFormatter(size_t width) : width_(width) {}

  void Describe(const CLI::App* app, HelpTopic topic) { topics_[app] = std::move(topic); }
  // What the short help says of the option, on one line; its description when not given.
  void Brief(const CLI::Option* option, std::string text) { briefs_[option] = std::move(text); }

  // The whole help for AppFormatMode::All (--help), the short one otherwise (-h).
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;

  // The few lines a user gets who gave no command: the usage and the commands.
  std::string ShortUsage(const CLI::App* app) const;

  // The option as the help names it: "-j, --jobs N", "--data ROOT", "ROOT...".
  static std::string OptionName(const CLI::Option* option);

 private:
  std::string Entry(std::string_view name, std::string_view text, size_t column) const;
  // Entries whose names take at most `widest` columns line up; a longer name stands on a
  // line of its own.
  std::string Entries(const std::vector<HelpEntry>& entries, size_t widest) const;
  std::string Usage(const CLI::App* app, const std::string& name) const;
  std::string Commands(const CLI::App* app) const;
  // The options in their groups, each told by its description or, when `brief`, by its one
  // line.
  std::string Options(const CLI::App* app, bool brief) const;
  // The line that sends a command's reader to the program's help for what the command's own
  // leaves out; empty for the program.
  std::string Elsewhere(const CLI::App* app) const;
  const HelpTopic& Topic(const CLI::App* app) const;

  size_t width_;
  std::map<const CLI::App*, HelpTopic> topics_;
  std::map<const CLI::Option*, std::string> briefs_;
};

}  // namespace fl::cli
