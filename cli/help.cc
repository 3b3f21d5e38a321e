/*
 * Lays out help text for CLI11's formatter hook and for a user who gave no command. make_help and
 * ShortUsage join the sections built by Usage, Commands, Options and Entries; the listings go
 * through Entry, and running text through Wrap, which counts characters so that accented letters
 * do not upset the columns. The texts come from the maps that Describe and Brief fill, keyed by
 * the address of the app or option, so both must be called before help is asked for. Where a topic
 * or brief is missing, CLI11's own description or a plain usage line stands in.
 */
#include "firma/cli/help.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>

#include "firma/host/env/env.h"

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

}  // namespace

size_t HelpWidth() {
  if (const char* columns = std::getenv("COLUMNS"); columns != nullptr && *columns != '\0') {
    size_t n = 0;
    const char* end = columns + std::char_traits<char>::length(columns);
    auto [at, ec] = std::from_chars(columns, end, n);
    // The whole of COLUMNS must parse: "100" gives 100 and "20" is raised to 40, while "100x",
    // "-5" or a number too large for size_t falls through to the terminal's width.
    if (ec == std::errc() && at == end) return std::max(n, kMinWidth);
  }
  if (std::optional<int> columns = host::Env::Default().TerminalWidth()) {
    return std::max(size_t(*columns), kMinWidth);
  }
  return 80;
}

// Fills lines greedily. With width 6, first 2 and rest 4, "a bb ccc" gives "  a bb" (exactly 6
// columns) and then "    ccc", which overruns because a line takes its first word whatever its
// length. Only blanks separate words, and a run of them counts as one.
std::string Wrap(std::string_view text, size_t width, size_t first, size_t rest) {
  std::string out;
  std::string line(first, ' ');
  // Tells whether the line holds a word yet; its length cannot, since the indent is already in it.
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
  // Text without a word still yields one line, the indent alone. Entry relies on this when it cuts
  // `column` characters off the front.
  if (!empty || out.empty()) out += line + '\n';
  return out;
}

bool TakesValue(const CLI::Option* option) {
  // Either maximum being zero means that the option takes no word after its name.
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
  // An argument that can also be given by a dashed name is listed under the dashed names.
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

// Names start in the third column and texts at `column`, with at least two blanks between. For
// column 20, "--json" ends at 8 and gets 12 blanks; a name of 17 characters ends at 19, too close,
// so its text starts on the next line.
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
  // Wrap indented the first line by `column` blanks, one byte each; they are cut off because the
  // name and its padding already fill that room.
  return out + wrapped.substr(column);
}

const HelpTopic& HelpFormatter::Topic(const CLI::App* app) const {
  // Static, because the function returns a reference that must outlive the call.
  static const HelpTopic kNone;
  auto found = topics_.find(app);
  return found == topics_.end() ? kNone : found->second;
}

std::string HelpFormatter::Entries(const std::vector<HelpEntry>& entries, size_t widest) const {
  size_t column = 0;
  for (const auto& [name, text] : entries) {
    if (Columns(name) <= widest) column = std::max(column, Columns(name));
  }
  // Five is the indent of two plus three blanks after the longest counted name, so an exit status
  // "0" puts its text at column 6. The other bounds leave the text at least two thirds of the
  // width: at width 80 the column stops at 26, and from 90 on at 30.
  column = std::min({column + 5, kMaxNameColumn, width_ / 3});
  std::string out;
  for (const auto& [name, text] : entries) out += Entry(name, text, column);
  return out;
}

std::string HelpFormatter::Usage(const CLI::App* app, const std::string& name) const {
  std::vector<std::string> usage = Topic(app).usage;
  if (usage.empty()) usage.push_back(name + " [OPTIONS]");
  std::string out;
  for (size_t i = 0; i < usage.size(); ++i) {
    // "or:" is what help2man takes for another line of the synopsis.
    std::string prefix = i == 0 ? "Usage: " : "   or: ";
    // Both prefixes are 7 characters long, so the usage lines align. At width 80 the text is
    // wrapped to 73 and the prefix brings the first line back to 80; further lines are indented by
    // 11.
    out += prefix + Wrap(usage[i], width_ - prefix.size(), 0, 4 + prefix.size());
  }
  return out;
}

std::string HelpFormatter::Commands(const CLI::App* app) const {
  // The filter that accepts everything yields all declared commands; get_subcommands() without one
  // would yield those found on the command line.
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
  std::string out = Usage(app, app->get_name());
  out += Commands(app);
  out +=
      Wrap("Run firma help for the whole help, firma help COMMAND for a command's.", width_, 0, 0);
  return out;
}

std::string HelpFormatter::Options(const CLI::App* app, bool brief) const {
  // The program's own options that every command takes go with the command's general ones.
  std::vector<const CLI::Option*> options = app->get_options();
  const CLI::App* root = app;
  while (root->get_parent() != nullptr) root = root->get_parent();
  if (root != app) {
    for (const CLI::Option* o : root->get_options()) {
      // The program's own help and version options stay out of a command's list. The others bring
      // their group along, so equal group names share one heading.
      if (o != root->get_help_ptr() && o != root->get_help_all_ptr() &&
          o != root->get_version_ptr()) {
        options.push_back(o);
      }
    }
  }
  // The groups in the order they first appear, the general options last.
  std::vector<std::string> groups;
  // One column for all groups, so that the texts line up across headings.
  size_t column = 0;
  for (const CLI::Option* o : options) {
    // CLI11 hides an option by giving it an empty group; such an option must not widen the column
    // either.
    if (o->get_group().empty()) continue;
    if (std::find(groups.begin(), groups.end(), o->get_group()) == groups.end()) {
      groups.push_back(o->get_group());
    }
    column = std::max(column, Columns(OptionName(o)));
  }
  column = std::min({column + 5, kMaxNameColumn, width_ / 3});
  // The partition has to be stable, or the other groups would lose their order of first
  // appearance. The name must match the group's text exactly.
  std::stable_partition(groups.begin(), groups.end(),
                        [](const std::string& g) { return g != "General options"; });
  std::string out;
  for (const std::string& group : groups) {
    out += '\n' + group + ":\n";
    for (const CLI::Option* o : options) {
      if (o->get_group() != group) continue;
      // For the whole help the lookup is skipped by starting at end(), which selects the
      // description, as does an option without a brief.
      auto found = brief ? briefs_.find(o) : briefs_.end();
      out += Entry(OptionName(o), found != briefs_.end() ? found->second : o->get_description(),
                   column);
    }
  }
  return out;
}

std::string HelpFormatter::Elsewhere(const CLI::App* app) const {
  const CLI::App* root = app;
  while (root->get_parent() != nullptr) root = root->get_parent();
  if (root == app) return "";
  const HelpTopic& topic = Topic(app);
  std::string what;
  // A command with exit statuses of its own is not sent elsewhere for them, but the environment is
  // named in either case. With variables and no statuses the line reads "the exit statuses and the
  // other variables of the environment".
  if (topic.exit_statuses.empty()) what = "the exit statuses";
  if (!what.empty()) what += " and ";
  what += topic.environment.empty() ? "the environment" : "the other variables of the environment";
  std::string program = root->get_name();
  return Wrap("See " + program + " --help or " + program + "(1) for " + what + ".", width_, 0, 0);
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name,
                                     CLI::AppFormatMode mode) const {
  const bool whole = mode == CLI::AppFormatMode::All;
  const HelpTopic& topic = Topic(app);
  std::string out = Usage(app, name);
  if (whole) {
    out += '\n';
    out +=
        Wrap(topic.description.empty() ? app->get_description() : topic.description, width_, 0, 0);
  }
  // Tested here because Commands writes its heading even when there is nothing to list.
  if (!app->get_subcommands([](const CLI::App*) { return true; }).empty()) {
    out += '\n' + Commands(app);
  }
  // Options starts each group with a blank line itself, so none is added here.
  out += Options(app, !whole);
  if (!whole) return out;

  if (!topic.exit_statuses.empty()) out += "\nExit status:\n" + Entries(topic.exit_statuses, 3);
  if (std::string elsewhere = Elsewhere(app); !elsewhere.empty()) out += '\n' + elsewhere;
  // Examples as a shell shows them: help2man sets lines that start with "$ " as code.
  if (!topic.examples.empty()) {
    out += "\nExamples:\n";
    for (const auto& [command, what] : topic.examples) {
      // A long command continues at column 6, level with its explanation, so that "$ " marks the
      // start of a command alone.
      out += Wrap("$ " + command, width_, 2, 6) + Wrap(what, width_, 6, 6);
    }
  }
  // A list of names too long for the column stands on a line of its own.
  if (!topic.environment.empty()) out += "\nEnvironment:\n" + Entries(topic.environment, 20);
  if (!topic.files.empty()) out += "\nFiles:\n" + Entries(topic.files, 20);
  return out;
}

}  // namespace fl::cli
