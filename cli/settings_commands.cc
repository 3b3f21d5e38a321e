// `firma settings list|get|set`. The map of this file: opening the data set and loading the
// settings as a selection ends them; the settings as the settings object answers them (the
// columns of USTAW, each read through getNoIVar); a NAME matched as column names are, and the
// errors of a name that is none or could be either of two; a VALUE as a value of its column's
// kind (ColumnValue, one function for each class of kinds); saving with zapisz under a watch
// of the record lock; the notes of what was or would be written; then the three commands.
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

// Remembers whether a record lock was refused: zapisz skips its write without a word when
// another user holds the lock, and the command must not call that a success.
class LockWatch final : public host::HostWrapper {
 public:
  // Meant to be installed over the real host just for the call to zapisz, so that refusals met
  // while loading are not counted.
  explicit LockWatch(host::Host& target) : HostWrapper(target, nullptr) {}
  bool RECLOCK() override {
    bool granted = HostWrapper::RECLOCK();
    // Once set it stays set: a lock granted later does not wipe out an earlier refusal.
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
  return WhileOpening(request.root, [&] {
    return host::DataSetHost::Open(
        {.root = request.root, .year = request.year, .read_only = read_only});
  });
}

// The first keys of a document of a command that completed.
Json CompletedHead(const SettingsRequest& request) {
  // Says "completed" from the start, so build it just when nothing that can still fail the command
  // is left to do.
  Json doc = DocumentHead(request.root);
  doc["completed"] = true;
  doc["error"] = nullptr;
  return doc;
}

// Loads the settings as a selection ends: a settings object of the application, wczytaj.
// Runs on the installed host; returns the object.
Value Load(host::DataSetHost& host) {
  ApplicationSetup setup;
  setup.print_settings = false;
  ProvideApplicationGlobals(host, setup);
  Value settings = host.globals().Get(kOUstawieniaFirmy);
  Send(settings, "wczytaj");
  return settings;
}

// The columns of USTAW as DBSTRUCT lists them: the settings wczytaj loaded, in their order,
// under the names the object holds them by.
std::vector<host::ColumnDef> SettingsColumns(host::Host& host) {
  int area = host.SELECT();
  host.OTWORZZBIOR(kUstaw);
  Value structure = host.DBSTRUCT();
  host.ZAMKNIJZBIOR();
  host.DBSELECTAREA(area);
  std::vector<host::ColumnDef> columns;
  for (const Value& entry : *structure.AsArray()) {
    const Array& e = *entry.AsArray();
    columns.push_back({e[0].AsString(), e[1].AsString().empty() ? 'C' : e[1].AsString()[0],
                       int(e[2].AsNumber()), int(e[3].AsNumber())});
  }
  return columns;
}

// A setting as the application's modules read it: an attribute of the settings object, which
// its getNoIVar answers, comparing names exactly. Asked of getNoIVar itself, so that a setting
// named like the attribute the class keeps hidden is answered too.
Value SettingValue(const Value& settings, const std::string& name) {
  return Send(settings, "getNoIVar", {Str(name)});
}

// Called before the data set is opened, so a bad name costs no loading and, when setting, causes
// no write.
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
  // Refuses just malformed UTF-8. A character that code page 852 lacks passes here and is refused
  // by ColumnValue once the column is known to hold text.
  std::optional<Cp852Misfit> misfit = ConvertUtf8ToCp852(text).misfit;
  if (misfit && misfit->kind == Cp852Misfit::Kind::kInvalidUtf8) {
    throw CommandError(ExitStatus::kUnusable, where + misfit->Describe());
  }
}

[[noreturn]] void NoSuchSetting(const std::vector<host::ColumnDef>& columns,
                                const std::string& name) {
  std::string message = std::string(kUstaw) + " has no setting " + name;
  std::vector<std::string> names;
  for (const host::ColumnDef& column : columns) names.push_back(column.name);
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

// The settings column called `name` (code page 852) without regard to letter case, as column
// names are matched, or nullptr; `shown_name` is the name as given, for the error of two such
// columns. The settings object itself compares names exactly.
const host::ColumnDef* FindSetting(const std::vector<host::ColumnDef>& columns,
                                   const std::string& name, const std::string& shown_name) {
  const host::ColumnDef* found = nullptr;
  for (const host::ColumnDef& column : columns) {
    if (!EqualsIgnoreCase(column.name, name)) continue;
    if (found != nullptr) AmbiguousSetting(shown_name, found->name, column.name);
    found = &column;
  }
  return found;
}

// What wczytaj would have written in a read-only load, in one line; nothing when nothing.
void WouldWrite(std::ostream& out, const std::vector<host::Change>& changes) {
  if (changes.empty()) return;
  out << "Loading would write back " << changes.size()
      << (changes.size() == 1 ? " value" : " values") << " (not stored): ";
  // The separator goes before the second and later changes, so two changes a and b read "a; b" on
  // one line.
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
  // Empty text is no number; this is what refuses "5.", ".5" and a lone sign in ColumnValue.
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

// The error of a VALUE that is not of its column's kind; `where` is "USTAW.NAME: ".
CommandError Expected(const std::string& where, std::string_view expected,
                      const std::string& text) {
  return CommandError(ExitStatus::kUnusable,
                      where + "expected " + std::string(expected) + ", got \"" + text + "\"");
}

Value NumberValue(const host::ColumnDef& column, const std::string& text,
                  const std::string& where) {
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
  // from_chars takes a sign of '-' only.
  const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
  const char* end = text.data() + text.size();
  if (whole_number) {
    int64_t n = 0;
    if (!IsDigits(digits) || std::from_chars(begin, end, n).ec != std::errc()) {
      throw Expected(where, "a whole number", text);
    }
    return Int(n);
  }
  if (!IsDigits(whole) || (point != std::string_view::npos && !IsDigits(fraction))) {
    throw Expected(where, "a number", text);
  }
  if (!any_decimals && fraction.size() > size_t(decimals)) {
    throw CommandError(ExitStatus::kUnusable,
                       where + "\"" + text + "\" has " + std::to_string(fraction.size()) +
                           " decimals; the column holds " + std::to_string(decimals));
  }
  double d = 0;
  if (std::from_chars(begin, end, d).ec != std::errc()) throw Expected(where, "a number", text);
  return Dec(d);
}

Value LogicalValue(const std::string& text, const std::string& where) {
  std::string t = Lower(text);
  if (t == "t" || t == "true" || t == "1") return Bool(true);
  if (t == "f" || t == "false" || t == "0") return Bool(false);
  throw Expected(where, "a logical (T, F, true, false, 1 or 0)", text);
}

// A date-time column is given its date, at midnight.
Value DateValue(const std::string& text, const std::string& where) {
  if (text.empty()) return Value::OfDate(Date());
  Date date;
  if (text.size() == 10 && text[4] == '-' && text[7] == '-' && IsDigits(text.substr(0, 4)) &&
      IsDigits(text.substr(5, 2)) && IsDigits(text.substr(8, 2))) {
    date = Date::FromYmd(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
                         std::stoi(text.substr(8, 2)));
  }
  if (date.empty()) throw Expected(where, "a date YYYY-MM-DD", text);
  return Value::OfDate(date);
}

Value TextValue(const std::string& text, const std::string& where) {
  Cp852Conversion cp852 = ConvertUtf8ToCp852(text);
  if (cp852.misfit) throw CommandError(ExitStatus::kUnusable, where + cp852.misfit->Describe());
  return Str(std::move(cp852.text));
}

}  // namespace

Value ColumnValue(const host::ColumnDef& column, const std::string& text) {
  std::string where = std::string(kUstaw) + "." + Cp852ToUtf8(column.name) + ": ";
  RequireUtf8(where, text);
  Value value;
  switch (host::KindClass(column.kind)) {
    case 'n':
      value = NumberValue(column, text, where);
      break;
    case 'l':
      value = LogicalValue(text, where);
      break;
    case 'd':
      value = DateValue(text, where);
      break;
    default:
      value = TextValue(text, where);
  }
  host::ColumnFit fit = host::FitToColumn(column, value);
  if (!fit.misfit.empty()) {
    throw CommandError(ExitStatus::kUnusable, where + Cp852ToUtf8(fit.misfit));
  }
  return value;
}

namespace {

// Saves `value` into the setting `setting` (its name as the object holds it, `shown` as the
// user reads it) with zapisz, and makes sure it was stored: the changes after the first
// `loaded` of the host are the save's. Throws CommandError: unusable for a value the table
// refuses; not completed when another user holds the settings record, or when zapisz stored
// nothing.
void Save(host::DataSetHost& host, const Value& settings, const std::string& setting,
          const std::string& shown, const Value& value, size_t loaded) {
  LockWatch watch(host);
  {
    host::HostScope watched(watch);
    // A value the table refuses though the checks passed it (a character the table's code
    // page lacks) is a VALUE that does not fit all the same: the user's to change.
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
  for (size_t i = loaded; i < host.changes().size(); ++i) {
    const host::Change& c = host.changes()[i];
    stored = stored || (EqualsIgnoreCase(c.table, kUstaw) && EqualsIgnoreCase(c.column, setting));
  }
  if (!stored) {
    throw CommandError(ExitStatus::kNotCompleted,
                       std::string(kUstaw) + "." + shown + ": zapisz stored nothing",
                       ErrorKind::kRuntime);
  }
}

}  // namespace

void ListSettings(const SettingsRequest& request, std::ostream& out, std::ostream& notes) {
  std::unique_ptr<host::DataSetHost> host = OpenDataSet(request, /*read_only=*/true);
  host::HostScope scope(*host);
  Value settings = Load(*host);
  Array pairs;
  for (const host::ColumnDef& column : SettingsColumns(*host)) {
    pairs.push_back(Value::NewArray({Str(column.name), SettingValue(settings, column.name)}));
  }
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

void GetSetting(const SettingsRequest& request, const std::string& name, std::ostream& out,
                std::ostream& notes) {
  std::string cp852 = NameInCodePage(name);
  std::unique_ptr<host::DataSetHost> host = OpenDataSet(request, /*read_only=*/true);
  host::HostScope scope(*host);
  Value settings = Load(*host);
  std::vector<host::ColumnDef> columns = SettingsColumns(*host);
  const host::ColumnDef* column = FindSetting(columns, cp852, name);
  if (column == nullptr) NoSuchSetting(columns, name);
  Value value = SettingValue(settings, column->name);
  if (request.json) {
    Json doc = CompletedHead(request);
    doc["name"] = Cp852ToUtf8(column->name);
    doc["value"] = ToJson(value);
    doc["written"] = ChangesJson(host->changes());
    out << Dump(doc) << '\n';
  } else {
    out << Readable(value) << '\n';
    WouldWrite(notes, host->changes());
  }
}

void SetSetting(const SettingsRequest& request, const std::string& name, const std::string& text,
                std::ostream& out, std::ostream& notes) {
  std::string cp852 = NameInCodePage(name);
  RequireUtf8(std::string(kUstaw) + "." + name + ": ", text);
  std::unique_ptr<host::DataSetHost> host = OpenDataSet(request, /*read_only=*/false);
  host::HostScope scope(*host);
  Value settings = Load(*host);
  std::vector<host::ColumnDef> columns = SettingsColumns(*host);
  const host::ColumnDef* column = FindSetting(columns, cp852, name);
  // A name that is not a column would live only in the object, which ends with the command:
  // nothing would be saved.
  if (column == nullptr) NoSuchSetting(columns, name);
  // From here on the setting goes by the name the object holds it under, shown as DBSTRUCT
  // shows it.
  const std::string setting = column->name;
  const std::string shown = Cp852ToUtf8(setting);
  Value value = ColumnValue(*column, text);
  Value old = SettingValue(settings, setting);
  size_t loaded = host->changes().size();
  Save(*host, settings, setting, shown, value, loaded);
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

}  // namespace fl::cli
