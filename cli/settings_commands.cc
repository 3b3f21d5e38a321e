#include "firma/cli/settings_commands.h"

#include <charconv>
#include <memory>
#include <optional>

#include "firma/cli/command_error.h"
#include "firma/cli/json_output.h"
#include "firma/cli/readable.h"
#include "firma/cli/suggest.h"
#include "firma/common/cp852.h"
#include "firma/common/host_globals.h"
#include "firma/common/names.h"
#include "firma/common/object.h"
#include "firma/host/host_wrapper.h"
#include "firma/host/real/data_set_host.h"
#include "firma/selection/application.h"
#include "firma/settings/ustawienia_firmy.h"

namespace fl::cli {

namespace {

constexpr std::string_view kSettingsObject = kOUstawieniaFirmy;

// Remembers whether a record lock was refused: zapisz skips its write without a word when
// another user holds the lock, and the command must not call that a success.
class LockWatch final : public host::HostWrapper {
 public:
  explicit LockWatch(host::Host& target) : HostWrapper(target, nullptr) {}
  bool RECLOCK() override {
    bool granted = HostWrapper::RECLOCK();
    refused_ = refused_ || !granted;
    return granted;
  }
  bool refused() const { return refused_; }

 private:
  bool refused_ = false;
};

// Reading settings opens the data set read-only: what wczytaj would repair is reported, not
// stored, and nobody waits for a lock of ours.
std::unique_ptr<host::DataSetHost> OpenDataSet(const SettingsRequest& request, bool read_only) {
  try {
    return host::DataSetHost::Open(
        {.root = request.root, .year = request.year, .read_only = read_only});
  } catch (const ErrorException& e) {
    throw CommandError(StatusOfUnopened(e.error()), e.error());
  }
}

// The first keys of a document of a command that completed.
Json CompletedHead(const SettingsRequest& request) {
  Json doc = DocumentHead(request.root);
  doc["completed"] = true;
  doc["error"] = nullptr;
  return doc;
}

// Runs a command's body. An error that ends it is named after the data set and, with --json,
// still printed as a document, so that a script need not read standard error.
template <typename Body>
void Guarded(const SettingsRequest& request, std::ostream& out, Body body) {
  std::optional<CommandError> failure;
  try {
    body();
    return;
  } catch (const CommandError& e) {
    failure = e.Under(request.root);
  } catch (const ErrorException& e) {
    failure = CommandError(ExitStatus::kNotCompleted, e.error(), request.root);
  } catch (const Abandoned& a) {
    failure = CommandError(ExitStatus::kNotCompleted, a.error, request.root);
  } catch (const std::exception& e) {
    failure = CommandError(ExitStatus::kNotCompleted, InternalError(e.what()), request.root);
  }
  if (request.json) {
    out << Dump(FailedDocument(request.root, Json::object(), *failure)) << '\n';
  }
  throw *failure;
}

// Loads the settings as a selection ends: a settings object of the application, wczytaj.
// Runs on the installed host; returns the object.
Value Load(host::DataSetHost& host) {
  ApplicationSetup setup;
  setup.print_settings = false;
  ProvideApplicationGlobals(host, setup);
  Value settings = host.globals().Get(kSettingsObject);
  Send(settings, "wczytaj");
  return settings;
}

// The object's settings: its hidden first slot holds the [name, value] pairs in order.
const Array& Pairs(const Value& settings) {
  static const Array kNone;
  const Value& fields = settings.AsObject()->Slot(0);
  return fields.IsArray() ? *fields.AsArray() : kNone;
}

std::string NameInCodePage(const std::string& utf8) {
  Cp852Conversion name = ConvertUtf8ToCp852(utf8);
  if (name.misfit) {
    // A name code page 852 cannot hold is no setting; one that is not UTF-8 is no name.
    throw CommandError(ExitStatus::kUnusable, "setting name: " + name.misfit->Describe(),
                       name.misfit->kind == Cp852Misfit::Kind::kInvalidUtf8 ? ErrorKind::kArgument
                                                                            : ErrorKind::kNotFound);
  }
  return std::move(name.text);
}

// A VALUE that is not UTF-8 is refused before the data set is opened: loading the settings
// may write back, and the value's text must not be shown raw.
void RequireUtf8(const std::string& where, const std::string& text) {
  std::optional<Cp852Misfit> misfit = ConvertUtf8ToCp852(text).misfit;
  if (misfit && misfit->kind == Cp852Misfit::Kind::kInvalidUtf8) {
    throw CommandError(ExitStatus::kUnusable, where + misfit->Describe());
  }
}

[[noreturn]] void NoSuchSetting(const Array& pairs, const std::string& name) {
  std::string message = std::string(kUstaw) + " has no setting " + name;
  std::vector<std::string> names;
  for (const Value& pair : pairs) {
    const Value& other = pair.AsArray()->at(0);
    if (other.IsString()) names.push_back(other.AsString());
  }
  if (std::optional<std::string> close = Closest(Utf8ToCp852(name), names)) {
    message += " (did you mean " + Cp852ToUtf8(*close) + "?)";
  }
  throw CommandError(ExitStatus::kUnusable, message, ErrorKind::kNotFound);
}

// Two settings whose names differ only in letter case come from a table that holds both
// spellings (a database table may; a file that does is refused when it is opened): either
// could be meant, and zapisz would write the first of them whichever it is.
[[noreturn]] void AmbiguousSetting(const std::string& name, const std::string& one,
                                   const std::string& other) {
  throw CommandError(ExitStatus::kUnusable,
                     std::string(kUstaw) + ": " + name + " is ambiguous: the settings " +
                         Cp852ToUtf8(one) + " and " + Cp852ToUtf8(other) +
                         " differ only in letter case",
                     ErrorKind::kArgument);
}

// The setting called `name` without regard to letter case, as column names are matched: its
// [name, value] pair, the name as DBSTRUCT shows the column. The settings object itself
// compares names exactly.
const Array* FindSetting(const Array& pairs, const std::string& name,
                         const std::string& shown_name) {
  const Array* found = nullptr;
  for (const Value& pair : pairs) {
    const Array& p = *pair.AsArray();
    if (!p[0].IsString() || !EqualsIgnoreCase(p[0].AsString(), name)) continue;
    if (found != nullptr) AmbiguousSetting(shown_name, (*found)[0].AsString(), p[0].AsString());
    found = &p;
  }
  return found;
}

// The definition of the settings column called `name` without regard to letter case, from
// DBSTRUCT, under the name DBSTRUCT shows.
std::optional<host::ColumnDef> SettingsColumn(host::Host& host, const std::string& name,
                                              const std::string& shown_name) {
  int area = host.SELECT();
  host.OTWORZZBIOR(kUstaw);
  Value structure = host.DBSTRUCT();
  host.ZAMKNIJZBIOR();
  host.DBSELECTAREA(area);
  std::optional<host::ColumnDef> found;
  for (const Value& entry : *structure.AsArray()) {
    const Array& e = *entry.AsArray();
    if (!EqualsIgnoreCase(e[0].AsString(), name)) continue;
    if (found) AmbiguousSetting(shown_name, found->name, e[0].AsString());
    found = host::ColumnDef{e[0].AsString(), e[1].AsString().empty() ? 'C' : e[1].AsString()[0],
                            int(e[2].AsNumber()), int(e[3].AsNumber())};
  }
  return found;
}

// What wczytaj would have written in a read-only load, in one line; nothing when nothing.
void WouldWrite(std::ostream& out, const std::vector<host::Change>& changes) {
  if (changes.empty()) return;
  out << "Loading would write back " << changes.size()
      << (changes.size() == 1 ? " value" : " values") << " (not stored): ";
  for (size_t i = 0; i < changes.size(); ++i) out << (i ? "; " : "") << ChangeLine(changes[i]);
  out << '\n';
}

void WriteChanges(std::ostream& out, std::string_view heading,
                  const std::vector<host::Change>& changes) {
  if (changes.empty()) return;
  out << heading << " (" << changes.size() << "):\n";
  for (const host::Change& c : changes) out << "  " << ChangeLine(c) << '\n';
}

Json ChangesJson(const std::vector<host::Change>& changes) {
  Json out = Json::array();
  for (const host::Change& c : changes) out.push_back(ToJson(c));
  return out;
}

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = FoldCase(c);
  return out;
}

}  // namespace

Value ColumnValue(const host::ColumnDef& column, const std::string& text) {
  std::string where = std::string(kUstaw) + "." + Cp852ToUtf8(column.name) + ": ";
  RequireUtf8(where, text);
  auto wrong = [&](std::string_view expected) {
    return CommandError(ExitStatus::kUnusable,
                        where + "expected " + std::string(expected) + ", got \"" + text + "\"");
  };
  Value value;
  switch (host::KindClass(column.kind)) {
    case 'n': {
      std::string_view digits = text;
      if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
      size_t point = digits.find('.');
      std::string_view whole = digits.substr(0, point);
      std::string_view fraction =
          point == std::string_view::npos ? std::string_view() : digits.substr(point + 1);
      // I and + hold whole numbers, Y four decimals, B and O any.
      const bool whole_number =
          column.kind == 'I' || column.kind == '+' || (column.kind == 'N' && column.decimals == 0);
      const bool any_decimals = column.kind == 'B' || column.kind == 'O';
      const int decimals = column.kind == 'Y' ? 4 : column.decimals;
      if (whole_number) {
        int64_t n = 0;
        const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
        if (!IsDigits(digits) ||
            std::from_chars(begin, text.data() + text.size(), n).ec != std::errc()) {
          throw wrong("a whole number");
        }
        value = Int(n);
        break;
      }
      if (!IsDigits(whole) || (point != std::string_view::npos && !IsDigits(fraction))) {
        throw wrong("a number");
      }
      if (!any_decimals && fraction.size() > size_t(decimals)) {
        throw CommandError(ExitStatus::kUnusable,
                           where + "\"" + text + "\" has " + std::to_string(fraction.size()) +
                               " decimals; the column holds " + std::to_string(decimals));
      }
      double d = 0;
      const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
      if (std::from_chars(begin, text.data() + text.size(), d).ec != std::errc()) {
        throw wrong("a number");
      }
      value = Dec(d);
      break;
    }
    case 'l': {
      std::string t = Lower(text);
      if (t == "t" || t == "true" || t == "1") {
        value = Bool(true);
      } else if (t == "f" || t == "false" || t == "0") {
        value = Bool(false);
      } else {
        throw wrong("a logical (T, F, true, false, 1 or 0)");
      }
      break;
    }
    // A date-time column is given its date, at midnight.
    case 'd': {
      if (text.empty()) {
        value = Value::OfDate(Date());
        break;
      }
      Date date;
      if (text.size() == 10 && text[4] == '-' && text[7] == '-' && IsDigits(text.substr(0, 4)) &&
          IsDigits(text.substr(5, 2)) && IsDigits(text.substr(8, 2))) {
        date = Date::FromYmd(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
                             std::stoi(text.substr(8, 2)));
      }
      if (date.empty()) throw wrong("a date YYYY-MM-DD");
      value = Value::OfDate(date);
      break;
    }
    default: {
      Cp852Conversion cp852 = ConvertUtf8ToCp852(text);
      if (cp852.misfit) throw CommandError(ExitStatus::kUnusable, where + cp852.misfit->Describe());
      value = Str(std::move(cp852.text));
    }
  }
  host::ColumnFit fit = host::FitToColumn(column, value);
  if (!fit.misfit.empty())
    throw CommandError(ExitStatus::kUnusable, where + Cp852ToUtf8(fit.misfit));
  return value;
}

namespace {

void List(const SettingsRequest& request, std::ostream& out, std::ostream& notes) {
  std::unique_ptr<host::DataSetHost> host = OpenDataSet(request, /*read_only=*/true);
  host::HostScope scope(*host);
  Value settings = Load(*host);
  const Array& pairs = Pairs(settings);
  if (request.json) {
    Json doc = CompletedHead(request);
    doc["ustawienia"] = SettingsJson(pairs);
    doc["written"] = ChangesJson(host->changes());
    out << Dump(doc) << '\n';
    return;
  }
  size_t width = 0;
  for (const Value& pair : pairs) {
    width = std::max(width, Cp852ToUtf8(pair.AsArray()->at(0).AsString()).size());
  }
  for (const Value& pair : pairs) {
    std::string name = Cp852ToUtf8(pair.AsArray()->at(0).AsString());
    out << name << std::string(width - name.size(), ' ') << " = " << Readable(pair.AsArray()->at(1))
        << '\n';
  }
  WouldWrite(notes, host->changes());
}

void Get(const SettingsRequest& request, const std::string& name, std::ostream& out,
         std::ostream& notes) {
  std::string cp852 = NameInCodePage(name);
  std::unique_ptr<host::DataSetHost> host = OpenDataSet(request, /*read_only=*/true);
  host::HostScope scope(*host);
  Value settings = Load(*host);
  const Array* setting = FindSetting(Pairs(settings), cp852, name);
  if (setting == nullptr) NoSuchSetting(Pairs(settings), name);
  const Value* value = &(*setting)[1];
  if (request.json) {
    Json doc = CompletedHead(request);
    doc["name"] = Cp852ToUtf8((*setting)[0].AsString());
    doc["value"] = ToJson(*value);
    doc["written"] = ChangesJson(host->changes());
    out << Dump(doc) << '\n';
  } else {
    out << Readable(*value) << '\n';
    WouldWrite(notes, host->changes());
  }
}

void Set(const SettingsRequest& request, const std::string& name, const std::string& text,
         std::ostream& out, std::ostream& notes) {
  std::string cp852 = NameInCodePage(name);
  RequireUtf8(std::string(kUstaw) + "." + name + ": ", text);
  std::unique_ptr<host::DataSetHost> host = OpenDataSet(request, /*read_only=*/false);
  host::HostScope scope(*host);
  Value settings = Load(*host);
  std::optional<host::ColumnDef> column = SettingsColumn(*host, cp852, name);
  // A name that is not a column would live only in the object, which ends with the command:
  // nothing would be saved.
  if (!column) NoSuchSetting(Pairs(settings), name);
  // From here on the setting goes by the name the object holds it under, shown as DBSTRUCT
  // shows it.
  const std::string setting = column->name;
  const std::string shown = Cp852ToUtf8(setting);
  Value value = ColumnValue(*column, text);
  const Array* found = FindSetting(Pairs(settings), setting, shown);
  Value old = found != nullptr ? (*found)[1] : Value();

  size_t loaded = host->changes().size();
  LockWatch watch(*host);
  {
    host::HostScope watched(watch);
    // A value the table refuses though the checks above passed it (a character the table's
    // code page lacks) is a VALUE that does not fit all the same.
    try {
      Send(settings, "zapisz", {Str(setting), value});
    } catch (const ErrorException& e) {
      if (e.error().kind != ErrorKind::kArgument) throw;
      throw CommandError(ExitStatus::kUnusable, e.error());
    }
  }
  if (watch.refused()) {
    throw CommandError(ExitStatus::kNotCompleted,
                       std::string(kUstaw) + ": the settings record is locked by another user; " +
                           shown + " was not changed",
                       ErrorKind::kLocked);
  }
  bool stored = false;
  for (size_t i = loaded; i < host->changes().size(); ++i) {
    const host::Change& c = host->changes()[i];
    stored = stored || (EqualsIgnoreCase(c.table, kUstaw) && EqualsIgnoreCase(c.column, setting));
  }
  if (!stored) {
    throw CommandError(ExitStatus::kNotCompleted,
                       std::string(kUstaw) + "." + shown + ": zapisz stored nothing",
                       ErrorKind::kRuntime);
  }
  if (request.json) {
    Json doc = CompletedHead(request);
    doc["name"] = shown;
    doc["old"] = ToJson(old);
    doc["value"] = ToJson(value);
    doc["written"] = ChangesJson(host->changes());
    out << Dump(doc) << '\n';
    return;
  }
  notes << shown << ": " << Quoted(old) << " -> " << Quoted(value) << '\n';
  std::vector<host::Change> loading(host->changes().begin(), host->changes().begin() + loaded);
  WriteChanges(notes, "Written back while loading", loading);
}

}  // namespace

void ListSettings(const SettingsRequest& request, std::ostream& out, std::ostream& notes) {
  Guarded(request, out, [&] { List(request, out, notes); });
}

void GetSetting(const SettingsRequest& request, const std::string& name, std::ostream& out,
                std::ostream& notes) {
  Guarded(request, out, [&] { Get(request, name, out, notes); });
}

void SetSetting(const SettingsRequest& request, const std::string& name, const std::string& text,
                std::ostream& out, std::ostream& notes) {
  Guarded(request, out, [&] { Set(request, name, text, out, notes); });
}

}  // namespace fl::cli
