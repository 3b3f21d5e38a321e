/*
 * Boils a selection's outcome down to one row of UTF-8 texts, judges that row, and takes it
 * through JSON and back. RowOfOutcome puts the held records in first, because the sorting of
 * errors that follows leaves out locks the host has already listed. AddTableFindings works on a
 * row so filled, since it compares its findings with the tables named there. Status, rank and
 * reason are worked out from the row at each call instead of being stored, so RowFromJson passes
 * over the derived keys.
 */
#include "firma/cli/check_row.h"

#include <algorithm>

#include "firma/cli/readable.h"
#include "firma/cli/selection_report.h"
#include "firma/common/cp852.h"
#include "firma/common/host_globals.h"
#include "firma/common/names.h"
#include "firma/common/object.h"

namespace fl::cli {

namespace {

// Compares the texts exactly and keeps the order of first arrival, so two spellings that differ in
// letter case stay two entries.
void AddOnce(std::vector<std::string>& list, std::string item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

// Sorts an error into the row's lists of unreadable tables and held records. A locked error
// of a table whose held record the host listed with its refused wait is that record, already
// in the list.
void Classify(const Error& error, const std::vector<host::HeldRecord>& held, CheckRow& row) {
  switch (error.kind) {
    case ErrorKind::kCorrupt:
    case ErrorKind::kIo:
      if (!error.table.empty()) AddOnce(row.unreadable, Cp852ToUtf8(error.table));
      break;
    case ErrorKind::kLocked:
      // An entry of operation RECLOCK does not count as listed here: a locked error of its table
      // still adds its message.
      if (std::none_of(held.begin(), held.end(), [&](const host::HeldRecord& h) {
            return h.operation != "RECLOCK" && EqualsIgnoreCase(h.table, error.table);
          })) {
        AddOnce(row.held, Cp852ToUtf8(error.Message()));
      }
      break;
    default:
      break;
  }
}

std::string GlobalText(host::DataSetHost& host, std::string_view name) {
  const Value* v = host.globals().Find(name);
  return v == nullptr || v->IsNil() ? "" : Readable(*v);
}

std::string FirmaNip(host::DataSetHost& host) {
  const Value* firma = host.globals().Find(kOFirma);
  if (firma == nullptr || !firma->IsObject()) return "";
  Value nip = firma->AsObject()->Get("nip");
  return nip.IsNil() ? "" : Readable(nip);
}

// Starts from an array, so that an empty list is written as [] and not as null.
Json Texts(const std::vector<std::string>& lines) {
  Json out = Json::array();
  for (const std::string& line : lines) out.push_back(line);
  return out;
}

std::vector<std::string> TextsOf(const Json& json) {
  std::vector<std::string> out;
  for (const Json& line : json) out.push_back(line.get<std::string>());
  return out;
}

// The first item of a list and how many follow it: "a (+2 more)".
std::string FirstOf(const std::vector<std::string>& items) {
  if (items.size() < 2) return items.empty() ? "" : items.front();
  return items.front() + " (+" + std::to_string(items.size() - 1) + " more)";
}

// The separator depends on the text gathered so far: "a" and "b" with ", " give "a, b", while an
// empty first item leaves no separator behind.
std::string Joined(const std::vector<std::string>& items, std::string_view between) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : std::string(between)) + item;
  return out;
}

}  // namespace

// Unreadable tables and held records do not count by themselves: a completed row with a held
// record but no report or suppressed error is "ok".
std::string_view RowStatus(const CheckRow& row) {
  if (!row.completed) return "failed";
  return row.reports.empty() && row.suppressed.empty() ? "ok" : "reports";
}

std::string OneLine(std::string text) {
  for (char& c : text) {
    // Without the cast the bytes of a UTF-8 letter would be negative where char is signed, compare
    // below 0x20 and be blanked.
    if (uint8_t(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return text;
}

int TroubleRank(const CheckRow& row) {
  if (!row.completed) return 0;
  return RowStatus(row) == "ok" ? 2 : 1;
}

std::string RowReason(const CheckRow& row) {
  std::vector<std::string> parts;
  if (!row.completed) {
    std::string_view failure = row.failure;
    // The prefix takes in the ": ", so root /srv/a is not cut from a failure about /srv/ab. With
    // root /srv/firma, "/srv/firma: no accounting year 2030" becomes "no accounting year 2030".
    std::string prefix = row.root + ": ";
    if (!row.root.empty() && failure.starts_with(prefix)) failure.remove_prefix(prefix.size());
    parts.emplace_back(failure);
  } else {
    if (!row.unreadable.empty()) {
      parts.push_back("tables that could not be read: " + Joined(row.unreadable, ", "));
    }
    if (!row.held.empty()) {
      // The reports name the held records where they touched them; without reports the
      // first held record is named here.
      std::string held = std::to_string(row.held.size()) +
                         (row.held.size() == 1 ? " record" : " records") + " held by another user";
      if (row.reports.empty()) held += ": " + FirstOf(row.held);
      parts.push_back(held);
    }
    if (!row.reports.empty()) parts.push_back(FirstOf(row.reports));
    // What a silent step swallowed, when no report says why the row needs a look.
    if (row.reports.empty() && !row.suppressed.empty()) {
      parts.push_back("suppressed: " + FirstOf(row.suppressed));
    }
  }
  // Blanks control characters once, over the joined line, so every part is covered; the row itself
  // keeps its texts as they were.
  return OneLine(Joined(parts, "; "));
}

CheckRow RowOfOutcome(const std::string& root, const SelectionOutcome& outcome) {
  CheckRow row;
  row.root = root;
  row.completed = outcome.completed;
  // Without a host the year stays unknown and the company and nip stay empty.
  if (outcome.host) {
    row.year = outcome.host->year();
    row.company = GlobalText(*outcome.host, "Firma");
    row.nip = FirmaNip(*outcome.host);
  }
  for (std::string& line : HeldLines(outcome.held)) AddOnce(row.held, std::move(line));
  // Reports keep their duplicates, since their number is shown; only the tables and held records
  // sorted out of them are listed once.
  for (const Error& report : outcome.reports) {
    row.reports.push_back(Cp852ToUtf8(report.Message()));
    Classify(report, outcome.held, row);
  }
  for (const Error& error : outcome.suppressed) {
    row.suppressed.push_back(Cp852ToUtf8(error.Message()));
    Classify(error, outcome.held, row);
  }
  if (outcome.error) {
    row.failure = Cp852ToUtf8(outcome.error->Message());
    Classify(*outcome.error, outcome.held, row);
  } else if (!outcome.completed) {
    // Gives a row that ended without an error a reason too, so its line is not blank.
    row.failure = "the selection did not complete";
  }
  // Lines and objects are added in step, so both lists have the same length and order.
  for (const host::Change& change : outcome.changes) {
    row.writes.push_back(ChangeLine(change));
    row.changes.push_back(ToJson(change));
  }
  return row;
}

void AddTableFindings(CheckRow& row, const std::vector<Error>& findings) {
  for (const Error& finding : findings) {
    std::string line = Cp852ToUtf8(finding.Message());
    // A lock adds no report, and so does not by itself turn an "ok" row into "reports".
    if (finding.kind == ErrorKind::kLocked) {
      AddOnce(row.held, std::move(line));
      continue;
    }
    std::string table = Cp852ToUtf8(finding.table);
    // Letter case is ignored here. A table already named drops its finding whole, and of two
    // findings for one new table only the first is kept.
    if (std::any_of(row.unreadable.begin(), row.unreadable.end(),
                    [&](const std::string& named) { return EqualsIgnoreCase(named, table); })) {
      continue;
    }
    row.unreadable.push_back(std::move(table));
    row.reports.push_back(std::move(line));
  }
}

// Leaves completed at its default of false, which is what makes the row "failed" and ranks it 0.
CheckRow FailedRow(const std::string& root, std::optional<int64_t> year, std::string why) {
  CheckRow row;
  row.root = root;
  row.year = year;
  row.failure = std::move(why);
  return row;
}

Json RowJson(const CheckRow& row) {
  Json out = Json::object();
  out["format"] = kDocumentFormat;
  out["root"] = row.root;
  out["year"] = row.year ? Json(*row.year) : Json(nullptr);
  out["company"] = row.company;
  out["nip"] = row.nip;
  out["completed"] = row.completed;
  out["status"] = std::string(RowStatus(row));
  out["failure"] = row.completed ? Json(nullptr) : Json(row.failure);
  out["report_count"] = row.reports.size();
  out["reports"] = Texts(row.reports);
  out["write_count"] = row.writes.size();
  Json writes = Json::array();
  for (const Json& change : row.changes) writes.push_back(change);
  out["writes"] = std::move(writes);
  out["unreadable"] = Texts(row.unreadable);
  out["held"] = Texts(row.held);
  out["suppressed"] = Texts(row.suppressed);
  out["seconds"] = row.seconds;
  return out;
}

Json RowMessage(const CheckRow& row) {
  Json out = RowJson(row);
  out["write_lines"] = Texts(row.writes);
  return out;
}

// A missing key or a value of the wrong type throws out of here, except for write_lines, which may
// be absent and then leaves writes empty.
CheckRow RowFromJson(const Json& json) {
  CheckRow row;
  row.root = json.at("root").get<std::string>();
  if (!json.at("year").is_null()) row.year = json.at("year").get<int64_t>();
  row.company = json.at("company").get<std::string>();
  row.nip = json.at("nip").get<std::string>();
  row.completed = json.at("completed").get<bool>();
  if (!json.at("failure").is_null()) row.failure = json.at("failure").get<std::string>();
  row.reports = TextsOf(json.at("reports"));
  for (const Json& change : json.at("writes")) row.changes.push_back(change);
  if (json.contains("write_lines")) row.writes = TextsOf(json.at("write_lines"));
  row.unreadable = TextsOf(json.at("unreadable"));
  row.held = TextsOf(json.at("held"));
  row.suppressed = TextsOf(json.at("suppressed"));
  row.seconds = json.at("seconds").get<double>();
  return row;
}

}  // namespace fl::cli
