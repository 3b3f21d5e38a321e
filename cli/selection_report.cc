/*
 * Turns the outcome of one selection into output: a JSON document, a readable summary, or lines
 * about locked records. SelectionJson reads the globals and objects from outcome.host, so it has
 * to run before SelectionOutcome::Close() lets the host go; WriteSummary uses only what was
 * already taken from the host. Text taken from the host, such as traces, events and global names,
 * is in code page 852 and is converted on the way out. Strings of SelectionResult are already
 * UTF-8 and must not be converted a second time.
 */
#include "firma/cli/selection_report.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "firma/cli/readable.h"
#include "firma/common/cp852.h"
#include "firma/common/host_globals.h"
#include "firma/common/names.h"
#include "firma/common/object.h"
#include "firma/company/firma.h"
#include "firma/host/host_objects.h"
#include "firma/settings/ustawienia_firmy.h"

namespace fl::cli {

namespace {

// Globals that hold the host's objects; the document gives them keys of their own or
// leaves them out.
constexpr std::string_view kOwnKeys[] = {kOFirma, kOUstawieniaFirmy, kOApp, kGOkno,
                                         kMagDrukUstawieniaGlowne};
constexpr std::string_view kRegisterAttributes[] = {"ewidencjeAktywne", "numerEwidencji",
                                                    "opisEwidencji"};

// Compares without regard to letter case, so a global is recognised whichever way its name is
// spelled.
bool OneOf(std::string_view name, std::span<const std::string_view> names) {
  for (std::string_view n : names) {
    if (EqualsIgnoreCase(name, n)) return true;
  }
  return false;
}

const Value* Global(const SelectionOutcome& outcome, std::string_view name) {
  return outcome.host->globals().Find(name);
}

// The object held by the global, or nullptr.
Object* GlobalObject(const SelectionOutcome& outcome, std::string_view name) {
  // A global that is missing and one that holds something other than an object both give nullptr.
  // The pointer is borrowed: the host's global keeps the object alive.
  const Value* v = Global(outcome, name);
  return v != nullptr && v->IsObject() ? v->AsObject().get() : nullptr;
}

// The settings oUstawieniaFirmy holds, as [name, value] pairs in their order, as the settings
// module gives them; nullopt when the global holds no object.
std::optional<Array> SettingPairs(const SelectionOutcome& outcome) {
  const Value* settings = Global(outcome, kOUstawieniaFirmy);
  // nullopt keeps "no settings object" apart from an object with no settings; SelectionJson writes
  // null for the first only.
  if (settings == nullptr || !settings->IsObject()) return std::nullopt;
  Array pairs;
  for (const Setting& s : SettingsOf(*settings))
    pairs.push_back(Value::NewArray({s.name, s.value}));
  return pairs;
}

Json Globals(const SelectionOutcome& outcome) {
  Json out = Json::object();
  for (const Globals::Entry& entry : outcome.host->globals().entries()) {
    // Of the names skipped here, oFirma, oUstawieniaFirmy and MagDrukUstawieniaGlowne come back in
    // the document as firma, ustawienia and druk; oApp and GOkno are left out altogether.
    if (OneOf(entry.name, kOwnKeys)) continue;
    out[Cp852ToUtf8(entry.name)] = ToJson(entry.value);
  }
  return out;
}

// A null object becomes JSON null rather than an empty object. The names are used as keys without
// conversion, unlike those in Globals, so they have to be plain ASCII.
Json Attributes(Object* object, std::span<const std::string_view> names) {
  if (object == nullptr) return nullptr;
  Json out = Json::object();
  for (std::string_view name : names) out[std::string(name)] = ToJson(object->Get(name));
  return out;
}

std::vector<std::string_view> FirmaNames() {
  // The views borrow the names and copy nothing, so the attribute table must outlive the returned
  // vector; the same goes for the list behind PrintNames.
  std::vector<std::string_view> names;
  for (const FirmaAttribute& a : FirmaAttributes()) names.push_back(a.name);
  return names;
}

std::vector<std::string_view> PrintNames() {
  std::vector<std::string_view> names;
  for (const std::string& n : host::PrintSettingNames()) names.push_back(n);
  return names;
}

Json Strings(const std::vector<std::string>& lines) {
  Json out = Json::array();
  for (const std::string& line : lines) out.push_back(Cp852ToUtf8(line));
  return out;
}

}  // namespace

Json SelectionJson(const SelectionOutcome& outcome) {
  Json out = DocumentHead(outcome.root);
  const SelectionResult& result = outcome.result;
  out["completed"] = result.completed;
  out["dry_run"] = outcome.dry_run;
  // Json(nullptr) is spelled out because both branches of the conditional need a common type.
  out["error"] = result.error ? ToJson(*result.error) : Json(nullptr);
  out["globals"] = Globals(outcome);
  out["firma"] = Attributes(GlobalObject(outcome, kOFirma), FirmaNames());
  out["druk"] = Attributes(GlobalObject(outcome, kMagDrukUstawieniaGlowne), PrintNames());
  // Kept in a local so that the object stays alive while Attributes works through the raw pointer.
  Value registers = outcome.host->EWIDENCJE();
  out["ewidencje"] = Attributes(registers.AsObject().get(), kRegisterAttributes);
  if (std::optional<Array> pairs = SettingPairs(outcome)) {
    out["ustawienia"] = SettingsJson(*pairs);
  } else {
    out["ustawienia"] = nullptr;
  }
  Json written = Json::array();
  for (const host::Change& change : outcome.changes) written.push_back(ToJson(change));
  out["written"] = std::move(written);
  Json held = Json::array();
  for (const SelectionResult::Held& record : result.held) held.push_back(ToJson(record));
  out["held"] = std::move(held);
  out["trace"] = Strings(outcome.traces);
  Json reports = Json::array();
  for (const SelectionResult::Report& report : result.reports) reports.push_back(ToJson(report));
  out["reports"] = std::move(reports);
  Json suppressed = Json::array();
  for (const Error& error : outcome.suppressed) suppressed.push_back(ToJson(error));
  out["suppressed"] = std::move(suppressed);
  out["notifications"] = result.notifications;
  out["events"] = Strings(outcome.events);
  return out;
}

namespace {

// Months 1..12 in which the company pays VAT, as ranges: "4-12", "1, 3-5".
std::string Months(const std::vector<bool>& calendar) {
  std::string out;
  for (size_t i = 0; i < calendar.size(); ++i) {
    if (!calendar[i]) continue;
    // Index i stands for month i + 1. With entries 0, 1 and 11 set, the first run has i = 0 and
    // last = 1 and gives "1-2", the second stands alone, and the result is "1-2, 12".
    size_t last = i;
    while (last + 1 < calendar.size() && calendar[last + 1]) ++last;
    if (!out.empty()) out += ", ";
    out += std::to_string(i + 1);
    if (last > i) out += "-" + std::to_string(last + 1);
    // Continues after the run just written; otherwise a run 3-5 would be followed by "4-5" and
    // "5".
    i = last;
  }
  return out;
}

// Pads so that the text starts after 15 characters: "Year" takes 4, the colon 1 and the spaces 10.
// A label of 14 or more characters still gets one space.
void Line(std::ostream& out, std::string_view label, const std::string& text) {
  out << label << ':' << std::string(label.size() < 14 ? 14 - label.size() : 1, ' ') << text
      << '\n';
}

// Continuation lines of a message (CR LF between lines) under its first line.
std::string Indented(const std::string& utf8) {
  std::string out;
  for (char c : utf8) {
    // Only the CR is dropped; the LF stays and is followed by four spaces, so "a\r\nb" becomes
    // "a", a line break and an indented "b". Callers write the two spaces before the first line
    // themselves.
    if (c == '\r') continue;
    out += c;
    if (c == '\n') out += "    ";
  }
  return out;
}

std::string Partner(const SelectionResult::Wspolnik& partner) {
  return partner.imie.empty() ? partner.nazwisko : partner.imie + " " + partner.nazwisko;
}

// One line per record, its operations joined: the host's held records (code page 852) and the
// result's (UTF-8) alike.
template <typename Held>
std::vector<std::string> Lines(const std::vector<Held>& held, bool utf8) {
  struct Record {
    // Points into `held`, which is not changed during the call; the first entry of a group
    // supplies the spelling of its table name.
    const Held* first;
    std::string operations;
  };
  std::vector<Record> records;
  for (const Held& h : held) {
    auto same = [&](const Record& r) {
      return r.first->record == h.record && EqualsIgnoreCase(r.first->table, h.table);
    };
    auto it = std::find_if(records.begin(), records.end(), same);
    // insert gives back an iterator to the new element, which is needed because growing the vector
    // may invalidate the old one.
    if (it == records.end()) it = records.insert(records.end(), {&h, ""});
    std::string what = h.operation + (h.operation == "RECLOCK" ? " skipped" : " refused");
    // Names each operation once per record, however often it was refused. RECLOCK is also the tail
    // of FORCERECLOCK, but the differing words "skipped" and "refused" keep the substring search
    // from confusing the two.
    if (it->operations.find(what) == std::string::npos) {
      it->operations += (it->operations.empty() ? "" : ", ") + what;
    }
  }
  std::vector<std::string> lines;
  for (const Record& r : records) {
    lines.push_back("record " + std::to_string(r.first->record) + " of table " +
                    (utf8 ? r.first->table : Cp852ToUtf8(r.first->table)) +
                    " is locked by another user: " + r.operations);
  }
  return lines;
}

}  // namespace

// The flag must match the encoding of the record type: false has the table name converted from
// code page 852, true leaves UTF-8 as it is.
std::vector<std::string> HeldLines(const std::vector<host::HeldRecord>& held) {
  return Lines(held, false);
}

std::vector<std::string> HeldLines(const std::vector<SelectionResult::Held>& held) {
  return Lines(held, true);
}

void WriteSummary(const SelectionOutcome& outcome, std::ostream& out) {
  const SelectionResult& r = outcome.result;
  if (outcome.dry_run) {
    out << "Dry run: nothing of " << outcome.root
        << " was written; what a real run would write is listed below.\n";
  }
  Line(out, "Company", r.firma);
  Line(out, "Full name", r.firma_pelna);
  Line(out, "Data set", outcome.root + (outcome.demo ? " (a demo, removed after the run)" : ""));
  Line(out, "Year", std::to_string(r.rok_ksiegowy));
  Line(out, "Month", std::to_string(r.miesiac_ksiegowy));
  if (r.wvat) {
    std::string months = Months(r.awvat);
    // A VAT payer whose calendar has no month set is reported as such, not with an empty list.
    Line(out, "VAT payer", months.empty() ? "yes, in no month" : "yes, months " + months);
  } else {
    Line(out, "VAT payer", "no");
  }
  const SelectionResult::Magazyn& warehouse = r.domyslny_magazyn;
  Line(out, "Warehouse",
       warehouse.magazyn.empty() ? "none"
       : warehouse.nazwa.empty() ? warehouse.magazyn
                                 : warehouse.magazyn + " (" + warehouse.nazwa + ")");
  if (!r.awspolnik.empty()) {
    std::string names;
    for (const auto& p : r.awspolnik) names += (names.empty() ? "" : ", ") + Partner(p);
    Line(out, "Partners", names);
  } else {
    Line(out, "Partners", "none");
  }
  Line(out, "Settings", std::to_string(r.ustawienia.size()));

  out << "Reports (" << r.reports.size() << ")" << (r.reports.empty() ? ": none\n" : ":\n");
  for (const SelectionResult::Report& report : r.reports) {
    out << "  " << Indented(report.message) << '\n';
  }
  if (!outcome.suppressed.empty()) {
    // Only when there are any: the usual run has none.
    out << "Suppressed errors (" << outcome.suppressed.size() << "):\n";
    for (const Error& error : outcome.suppressed) {
      // Suppressed errors come straight from the host and need converting, while the report
      // messages above are already UTF-8.
      out << "  " << Indented(Cp852ToUtf8(error.Message())) << '\n';
    }
  }
  out << "Notifications (" << r.notifications.size() << ")"
      << (r.notifications.empty() ? ": none\n" : ":\n");
  for (const std::string& text : r.notifications) out << "  " << Indented(text) << '\n';
  out << (outcome.dry_run ? "Would write back (" : "Written back (") << r.changes.size() << ")"
      << (r.changes.empty() ? ": nothing\n" : ":\n");
  for (const SelectionResult::Change& c : r.changes) out << "  " << ChangeLine(c) << '\n';
  if (!r.held.empty()) {
    std::vector<std::string> held = HeldLines(r.held);
    // Counts the merged lines, not the entries of r.held: RECLOCK and FORCERECLOCK on the same
    // record count as one.
    out << "Held by another user (" << held.size() << "):\n";
    for (const std::string& line : held) out << "  " << line << '\n';
  }
  if (r.completed) {
    out << "Selection completed.\n";
  } else {
    out << "Selection did not complete: " << (r.error ? r.error->message : "") << '\n';
  }
}

}  // namespace fl::cli
