#include "firma/cli/help.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace fl::cli {

namespace {

constexpr size_t kMinWidth = 40;
// The widest name column; a longer name puts its text on the next line.
constexpr size_t kMaxNameColumn = 30;

// Characters, not bytes: continuation bytes of UTF-8 take no column.
size_t Columns(std::string_view text) {
  return size_t(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

const std::vector<std::pair<std::string, std::string>>& ProgramExitStatuses() {
  static const std::vector<std::pair<std::string, std::string>> kStatuses = {
      {"0", "the command completed; reports of a selection's phases do not change that"},
      {"1",
       "it did not complete: an error reached the selection's caller, a record was locked by "
       "another user, the data or the system failed, or standard output could not be written"},
      {"2",
       "a usage error (an unknown command or option, a value that is not a number), or a data "
       "set or argument that cannot be used; nothing is printed on standard output but the "
       "document of a failed run asked for with --json"},
  };
  return kStatuses;
}

const std::vector<std::pair<std::string, std::string>>& Environment() {
  static const std::vector<std::pair<std::string, std::string>> kVariables = {
      {"TMPDIR", "where select --demo writes the demo data set of its run (default /tmp)"},
      {"TZ",
       "the time zone of today's date, which gives the default month, and of the time on "
       "check's page"},
      {"FIRMA_MODULE_DIR",
       "the one directory the PostgreSQL module libfirma_postgres.so is looked for in, when set"},
      {"PGPASSWORD",
       "the password of a data set's PostgreSQL server (or ~/.pgpass); never written in "
       "dataset.conf or --postgres"},
      {"PGHOST, PGPORT, PGUSER, PGDATABASE",
       "and the other libpq variables: what a PostgreSQL connection string leaves out"},
      {"COLUMNS", "the width of the help and of check's table (default: the terminal's, else 80)"},
  };
  return kVariables;
}

}  // namespace

size_t HelpWidth() {
  if (const char* columns = std::getenv("COLUMNS"); columns != nullptr && *columns != '\0') {
    size_t n = 0;
    const char* end = columns + std::char_traits<char>::length(columns);
    auto [at, ec] = std::from_chars(columns, end, n);
    if (ec == std::errc() && at == end) return std::max(n, kMinWidth);
  }
  winsize size{};
  if (isatty(STDOUT_FILENO) == 1 && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
      size.ws_col > 0) {
    return std::max(size_t(size.ws_col), kMinWidth);
  }
  return 80;
}

std::string Wrap(std::string_view text, size_t width, size_t first, size_t rest) {
  std::string out;
  std::string line(first, ' ');
  bool empty = true;
  size_t at = 0;
  while (at < text.size()) {
    size_t start = text.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    size_t end = std::min(text.find(' ', start), text.size());
    std::string_view word = text.substr(start, end - start);
    at = end;
    if (!empty && Columns(line) + 1 + Columns(word) > width) {
      out += line + '\n';
      line.assign(rest, ' ');
      empty = true;
    }
    if (!empty) line += ' ';
    line += word;
    empty = false;
  }
  if (!empty || out.empty()) out += line + '\n';
  return out;
}

bool TakesValue(const CLI::Option* option) {
  return option->get_expected_max() > 0 && option->get_type_size_max() > 0;
}

std::vector<std::string> OptionNames(const CLI::Option* option) {
  std::vector<std::string> names;
  for (const std::string& s : option->get_snames()) names.push_back("-" + s);
  for (const std::string& l : option->get_lnames()) names.push_back("--" + l);
  return names;
}

std::string HelpFormatter::OptionName(const CLI::Option* option) {
  std::string name;
  if (option->get_positional() && !option->nonpositional()) {
    name = option->get_name(true, false);
    if (option->get_items_expected_max() > 1) name += "...";
    return name;
  }
  for (const std::string& n : OptionNames(option)) name += (name.empty() ? "" : ", ") + n;
  if (TakesValue(option) && !option->get_type_name().empty()) {
    name += " " + option->get_type_name();
  }
  return name;
}

std::string HelpFormatter::Entry(std::string_view name, std::string_view text,
                                 size_t column) const {
  std::string out = "  " + std::string(name);
  size_t used = 2 + Columns(name);
  if (used + 2 > column) {
    out += '\n';
    return out + Wrap(text, width_, column, column);
  }
  out += std::string(column - used, ' ');
  std::string wrapped = Wrap(text, width_, column, column);
  return out + wrapped.substr(column);
}

const HelpTopic& HelpFormatter::Topic(const CLI::App* app) const {
  static const HelpTopic kNone;
  auto found = topics_.find(app);
  return found == topics_.end() ? kNone : found->second;
}

std::string HelpFormatter::Commands(const CLI::App* app) const {
  std::vector<const CLI::App*> commands =
      app->get_subcommands([](const CLI::App*) { return true; });
  size_t column = 0;
  for (const CLI::App* c : commands) column = std::max(column, Columns(c->get_name()));
  column = std::min({column + 5, kMaxNameColumn, width_ / 3});
  std::string out = "Commands:\n";
  for (const CLI::App* c : commands) out += Entry(c->get_name(), c->get_description(), column);
  return out;
}

std::string HelpFormatter::ShortUsage(const CLI::App* app) const {
  const HelpTopic& topic = Topic(app);
  std::string out;
  for (size_t i = 0; i < topic.usage.size(); ++i) {
    std::string prefix = i == 0 ? "Usage: " : "       ";
    out += prefix + Wrap(topic.usage[i], width_ - prefix.size(), 0, 4 + prefix.size());
  }
  out += Commands(app);
  out +=
      Wrap("Run firma help for the whole help, firma help COMMAND for a command's.", width_, 0, 0);
  return out;
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name,
                                     CLI::AppFormatMode) const {
  const HelpTopic& topic = Topic(app);
  std::string out;
  std::vector<std::string> usage = topic.usage;
  if (usage.empty()) usage.push_back(name + " [OPTIONS]");
  for (size_t i = 0; i < usage.size(); ++i) {
    std::string prefix = i == 0 ? "Usage: " : "       ";
    out += prefix + Wrap(usage[i], width_ - prefix.size(), 0, 4 + prefix.size());
  }
  out += '\n';
  out += Wrap(topic.description.empty() ? app->get_description() : topic.description, width_, 0, 0);

  if (!app->get_subcommands([](const CLI::App*) { return true; }).empty()) {
    out += '\n' + Commands(app);
  }

  // The options in their groups, in the order the groups first appear; the program's own
  // options that every command takes go with the command's general ones.
  std::vector<const CLI::Option*> options = app->get_options();
  const CLI::App* root = app;
  while (root->get_parent() != nullptr) root = root->get_parent();
  if (root != app) {
    for (const CLI::Option* o : root->get_options()) {
      if (o != root->get_help_ptr() && o != root->get_version_ptr()) options.push_back(o);
    }
  }
  std::vector<std::string> groups;
  size_t column = 0;
  for (const CLI::Option* o : options) {
    if (o->get_group().empty()) continue;
    if (std::find(groups.begin(), groups.end(), o->get_group()) == groups.end()) {
      groups.push_back(o->get_group());
    }
    column = std::max(column, Columns(OptionName(o)));
  }
  column = std::min({column + 5, kMaxNameColumn, width_ / 3});
  // General options last.
  std::stable_partition(groups.begin(), groups.end(),
                        [](const std::string& g) { return g != "General options"; });
  for (const std::string& group : groups) {
    out += '\n' + group + ":\n";
    for (const CLI::Option* o : options) {
      if (o->get_group() == group) out += Entry(OptionName(o), o->get_description(), column);
    }
  }

  out += "\nExit status:\n";
  for (const auto& [status, meaning] :
       topic.exit_statuses.empty() ? ProgramExitStatuses() : topic.exit_statuses) {
    out += Entry(status, meaning, 6);
  }
  // Examples as a shell shows them: help2man sets lines that start with "$ " as code.
  if (!topic.examples.empty()) {
    out += "\nExamples:\n";
    for (const auto& [command, what] : topic.examples) {
      out += Wrap("$ " + command, width_, 2, 6) + Wrap(what, width_, 6, 6);
    }
  }
  out += "\nEnvironment:\n";
  std::vector<std::pair<std::string, std::string>> variables = topic.environment;
  variables.insert(variables.end(), Environment().begin(), Environment().end());
  size_t env_column = 0;
  // A list of names too long for the column stands on a line of its own.
  for (const auto& [variable, meaning] : variables) {
    if (Columns(variable) <= 20) env_column = std::max(env_column, Columns(variable));
  }
  env_column = std::min({env_column + 5, kMaxNameColumn, width_ / 3});
  for (const auto& [variable, meaning] : variables) out += Entry(variable, meaning, env_column);
  return out;
}

}  // namespace fl::cli
