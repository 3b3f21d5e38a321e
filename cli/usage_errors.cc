/*
 * Turns a failed command-line parse into one error line. The checks installed by CheckWholeNumber
 * and CheckOneOf run while CLI11 parses and leave their finished text in a thread-local, which
 * ParseFailure takes afterwards, so both must happen on the same thread. ParseFailure finds the
 * deepest command given, looks first for words the parser left over, and otherwise lets the
 * error's name choose a helper that searches the parsed state or the arguments for the cause. A
 * helper that finds nothing returns an empty string, and the parser's own text is used instead.
 */
#include "firma/cli/usage_errors.h"

#include <cctype>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "firma/cli/help.h"
#include "firma/cli/suggest.h"

namespace fl::cli {

namespace {

// What the last failed check said, read by ParseFailure: the parser keeps only its own text
// of a failed check, with the option's name in front.
thread_local std::optional<std::string> invalid_value;

// The commands from the program down to `command`, the program first.
std::vector<const CLI::App*> Chain(const CLI::App* command) {
  std::vector<const CLI::App*> chain;
  for (const CLI::App* a = command; a != nullptr; a = a->get_parent())
    chain.insert(chain.begin(), a);
  return chain;
}

// "--jobs" for -j,--jobs; "-q" for an option with a short name only; "DIR" for an argument.
std::string LongName(const CLI::Option* option) {
  if (!option->get_lnames().empty()) return "--" + option->get_lnames().front();
  if (!option->get_snames().empty()) return "-" + option->get_snames().front();
  return option->get_name(true, false);
}

// Stores the full message for ParseFailure and hands the bare reason back to the parser. The
// reason must not be empty, because CLI11 takes an empty string from a check as success.
std::string Invalid(const CLI::Option* option, const std::string& value, std::string why) {
  invalid_value = LongName(option) + " " + value + ": " + why;
  return why;
}

// Options as the messages name them: the long name and the value's kind ("--data ROOT",
// "--demo", "DIR").
std::string Named(const CLI::Option* option) {
  std::string name = LongName(option);
  if (option->nonpositional() && TakesValue(option) && !option->get_type_name().empty()) {
    name += " " + option->get_type_name();
  }
  return name;
}

std::string Names(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// With a filter, get_subcommands goes through the declared commands; without one it gives only
// those met in the parse. The filter that accepts everything therefore lists all the choices.
std::vector<std::string> CommandNames(const CLI::App* parent) {
  std::vector<std::string> names;
  for (const CLI::App* c : parent->get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(c->get_name());
  }
  return names;
}

// A word the parser did not take: an option nobody knows, a command nobody knows, or an
// argument too many.
std::string NotTaken(const CLI::App* command, const std::string& word) {
  std::string where = ErrorPrefix(command);
  if (word.size() > 1 && word[0] == '-') {
    // Cuts off an attached value, so --yaer=2020 is looked up as --yaer; without an equals sign
    // the whole word stays.
    std::string option = word.substr(0, word.find('='));
    // After this cut, -j8 is reported as -j. One letter is too short for Closest to guess by
    // edits, so it can then offer only a name that differs in letter case.
    if (option.size() > 2 && option[1] != '-') option.resize(2);  // -xVALUE
    std::vector<std::string> names;
    // Options of the parent commands are candidates too, so a misspelt program option after a
    // command still gets its suggestion.
    for (const CLI::App* a : Chain(command)) {
      for (const CLI::Option* o : a->get_options()) {
        for (const std::string& n : OptionNames(o)) names.push_back(n);
      }
    }
    std::string message = where + "unknown option " + option;
    if (std::optional<std::string> close = Closest(option, names)) {
      message += " (did you mean " + *close + "?)";
    }
    return message;
  }
  bool takes_commands = !command->get_subcommands([](const CLI::App*) { return true; }).empty();
  if (takes_commands) return where + UnknownCommand(command, word, word);
  return where + "unexpected argument " + word;
}

// Reports the first pair, from the program downwards, in which both options were given.
std::string Excluded(const CLI::App* command) {
  for (const CLI::App* a : Chain(command)) {
    for (const CLI::Option* o : a->get_options()) {
      if (o->count() == 0) continue;
      for (const CLI::Option* other : o->get_excludes()) {
        if (other->count() > 0) {
          return "give " + Named(o) + " or " + Named(other) + ", not both";
        }
      }
    }
  }
  return {};
}

std::string Required(const CLI::App* command) {
  // A missing command is reported before a missing option. The call without a filter returns the
  // commands actually given, so empty means that none was.
  if (command->get_require_subcommand_min() > 0 && command->get_subcommands().empty()) {
    std::vector<std::string> names = CommandNames(command);
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
      // Three names a, b, c become "a, b or c": nothing before the first, " or " before the last,
      // a comma before the others.
      list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    }
    return "give a command: " + list;
  }
  for (const CLI::Option* o : command->get_options()) {
    if (o->get_required() && o->count() == 0) return Named(o) + " is required";
  }
  return {};
}

// An option given more often than it is taken.
std::string Repeated(const CLI::App* command) {
  std::vector<const CLI::App*> chain = Chain(command);
  // Goes from the deepest command up to the program, so a repeated option of the command itself is
  // named before one of its parents.
  for (auto a = chain.rbegin(); a != chain.rend(); ++a) {
    for (const CLI::Option* o : (*a)->get_options()) {
      // Options that accept several items, or values of several parts, may be counted more than
      // once and are passed over.
      if (o->get_items_expected_max() == 1 && o->get_type_size_max() == 1 && o->count() > 1) {
        return LongName(o) + " given " + std::to_string(o->count()) + " times; give it once";
      }
    }
  }
  return {};
}

// A flag given a value the parser cannot read as one (--json=abc).
std::string FlagWithValue(const CLI::App* command, const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    size_t equals = arg.find('=');
    if (!arg.starts_with("--") || equals == std::string::npos) continue;
    // For --json=abc the equals sign is at index 6, so four characters from index 2 give "json".
    std::string name = arg.substr(2, equals - 2);
    for (const CLI::App* a : Chain(command)) {
      for (const CLI::Option* o : a->get_options()) {
        if (o->check_lname(name) && !TakesValue(o)) return "--" + name + " takes no value";
      }
    }
  }
  return {};
}

// An option given last, without the value it takes: the parser stops at it.
std::string WithoutValue(const CLI::App* command, const std::vector<std::string>& args) {
  // Calling back() on an empty vector is undefined, so this test has to come first.
  if (args.empty()) return {};
  const std::string& last = args.back();
  for (const CLI::App* a : Chain(command)) {
    for (const CLI::Option* o : a->get_options()) {
      if (!o->nonpositional() || !TakesValue(o)) continue;
      // A short option matches only when it stands alone as two characters; in a longer group such
      // as -qj it is not recognised here.
      if ((last.starts_with("--") && o->check_lname(last.substr(2))) ||
          (last.size() == 2 && last[0] == '-' && o->check_sname(last.substr(1)))) {
        return last + " needs a value (" + o->get_type_name() + ")";
      }
    }
  }
  return {};
}

}  // namespace

void CheckWholeNumber(CLI::Option* option, int64_t min, int64_t max) {
  option->check(CLI::Validator(
      [option, min, max](std::string& value) -> std::string {
        int64_t n = 0;
        // from_chars does not accept a leading plus sign, so it is stepped over by hand.
        const char* begin = value.data() + (value.starts_with('+') ? 1 : 0);
        const char* end = value.data() + value.size();
        auto [at, ec] = std::from_chars(begin, end, n);
        // Catches an empty value, a lone "+", and trailing characters: for "12x" parsing stops at
        // the x, before the end.
        if (begin == end || at != end || ec == std::errc::invalid_argument) {
          return Invalid(option, value, "not a whole number");
        }
        // For a number too large for int64_t, from_chars consumes the digits but leaves n at 0.
        // Without the test of ec, 99999999999999999999 would pass as 0 wherever the range includes
        // 0.
        if (ec == std::errc::result_out_of_range || n < min || n > max) {
          return Invalid(option, value,
                         "not between " + std::to_string(min) + " and " + std::to_string(max));
        }
        return {};
      },
      "", "whole number"));
}

// The comparison is exact, including letter case. The check keeps its own copy of the list, so the
// caller's need not outlive the call.
void CheckOneOf(CLI::Option* option, std::vector<std::string> values) {
  option->check(CLI::Validator(
      [option, values](std::string& value) -> std::string {
        for (const std::string& v : values) {
          if (v == value) return {};
        }
        return Invalid(option, value, "not one of " + Names(values));
      },
      "", "one of"));
}

// Follows the first command given at each level and returns `app` itself when there was none.
// `app` must not be null.
const CLI::App* CommandGiven(const CLI::App* app) {
  while (!app->get_subcommands().empty()) app = app->get_subcommands().front();
  return app;
}

std::string CommandPath(const CLI::App* command) {
  std::string path;
  for (const CLI::App* a : Chain(command)) path += (path.empty() ? "" : " ") + a->get_name();
  return path;
}

std::string ErrorPrefix(const CLI::App* command) {
  std::string path;
  for (const CLI::App* a : Chain(command)) {
    // Only the program has no parent; its name is skipped here because the fixed "firma: " stands
    // for it.
    if (a->get_parent() != nullptr) path += (path.empty() ? "" : " ") + a->get_name();
  }
  return path.empty() ? "firma: " : "firma: " + path + ": ";
}

// `word` is compared with the command names, while `shown` is what the message prints.
std::string UnknownCommand(const CLI::App* parent, const std::string& shown,
                           const std::string& word) {
  std::vector<std::string> names = CommandNames(parent);
  if (std::optional<std::string> close = Closest(word, names)) {
    return "unknown command " + shown + " (did you mean " + *close + "?)";
  }
  return "unknown command " + shown + " (commands: " + Names(names) + ")";
}

std::string ParseFailure(const CLI::App* app, const CLI::Error& error,
                         const std::vector<std::string>& args) {
  // Moving out of an optional leaves it engaged, so the reset is needed to keep a later failure on
  // this thread from picking up the remains of this text.
  std::optional<std::string> invalid = std::move(invalid_value);
  invalid_value.reset();
  const CLI::App* command = CommandGiven(app);
  std::string where = ErrorPrefix(command);

  // A word the parser did not take explains the rest: "--dat ROOT" leaves --data missing.
  // The words are kept where they were met, in the program when the commands pass them up.
  for (const CLI::App* a : Chain(command)) {
    // The argument false leaves out the words of subcommands; the loop visits each command of the
    // chain itself. The message still carries the prefix of the deepest command, whichever one
    // held the word.
    std::vector<std::string> words = a->remaining(false);
    if (!words.empty()) return NotTaken(command, words.front());
  }
  std::string name = error.get_name();
  std::string message;
  if (name == "ValidationError" && invalid) {
    message = *invalid;
  } else if (name == "ExcludesError") {
    message = Excluded(command);
  } else if (name == "RequiredError") {
    message = Required(command);
  } else if (name == "ConversionError") {
    message = FlagWithValue(command, args);
  } else if (name == "ArgumentMismatch") {
    // CLI11 uses this error both for too many values and for too few, so a repeated option is
    // looked for first, then one left without its value.
    message = Repeated(command);
    if (message.empty()) message = WithoutValue(command, args);
  }
  if (message.empty()) {
    message = error.what();
    // tolower is undefined for negative values other than EOF, which a plain char can hold for
    // non-ASCII bytes, hence the cast.
    if (!message.empty()) message[0] = char(std::tolower(static_cast<unsigned char>(message[0])));
  }
  return where + message;
}

}  // namespace fl::cli
