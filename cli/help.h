// The help of the firma program and of each of its commands, in one layout that reads well in
// a terminal and that help2man turns into a manual page: a usage line, a paragraph saying what
// the command does, its options in groups, the exit statuses, then examples and the
// environment. Headings start in the first column and end in a colon; everything under them
// is indented, and no other line in the first column ends in a colon. help2man makes
// "Examples:" and "Environment:" sections of their own and keeps the others, "Exit status:"
// included, as parts of the description, so the exit statuses come before the examples.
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

// What the help of one command says besides its options.
struct HelpTopic {
  std::vector<std::string> usage{};  // the usage lines, each starting with "firma"
  std::string description{};         // the paragraph below the usage lines
  std::vector<std::pair<std::string, std::string>> examples{};       // command, what it does
  std::vector<std::pair<std::string, std::string>> exit_statuses{};  // the program's when empty
  // Variables the command reads besides those every command does, listed before them.
  std::vector<std::pair<std::string, std::string>> environment{};
};

class HelpFormatter : public CLI::Formatter {
 public:
  explicit HelpFormatter(size_t width) : width_(width) {}

  void Describe(const CLI::App* app, HelpTopic topic) { topics_[app] = std::move(topic); }

  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;

  // The few lines a user gets who gave no command: the usage and the commands.
  std::string ShortUsage(const CLI::App* app) const;

  // The option as the help names it: "-j, --jobs N", "--data ROOT", "ROOT...".
  static std::string OptionName(const CLI::Option* option);

 private:
  std::string Entry(std::string_view name, std::string_view text, size_t column) const;
  std::string Commands(const CLI::App* app) const;
  const HelpTopic& Topic(const CLI::App* app) const;

  size_t width_;
  std::map<const CLI::App*, HelpTopic> topics_;
};

}  // namespace fl::cli
