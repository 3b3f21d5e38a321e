/*
 * Reads table stores into plain maps and checks two such readings against a journal of changes.
 * Stored walks the definitions and hands each cursor it gets to Read, which copies the records
 * out. HoldsTheJournal first folds the journal into what each table should have gained, then walks
 * the tables of both readings and compares record numbers and values. Mismatches are gathered as
 * lines of text, so one failed assertion can show several. The maps are searched by exact key, so
 * table and column names pass through Upper wherever a key is made.
 */
#include "firma/tests/support/journal_replay.h"

#include <set>
#include <sstream>

#include "firma/common/names.h"
#include "firma/host/definitions.h"

namespace fl::testing {

namespace {

std::string Upper(std::string_view name) { return ToUpperAscii(name); }

// Texts without their trailing blanks: stores pad them to the column's width, or not.
Value Normal(const Value& v) {
  if (v.IsString()) return Str(std::string(TrimTrailingBlanks(v.AsString())));
  return v;
}

StoredTable Read(host::Cursor& c) {
  StoredTable t;
  t.columns = c.columns();
  // The loop starts where the cursor stands and never moves it to the top, so it needs a freshly
  // opened one.
  for (; !c.Eof(); c.Skip()) {
    std::map<std::string, Value>& record = t.records[c.RecordNumber()];
    for (size_t i = 0; i < t.columns.size(); ++i) {
      record[Upper(t.columns[i].name)] = c.Get(int(i));
    }
  }
  return t;
}

}  // namespace

StoredTables Stored(const std::vector<host::Backend*>& stores) {
  StoredTables out;
  for (const host::TableDef& def : host::Definitions()) {
    const std::string name(def.name);
    for (host::Backend* store : stores) {
      std::unique_ptr<host::Cursor> c;
      if (store->IsSqlTable(name)) {
        c = store->Query("#SELECT * FROM " + name);
      } else {
        c = store->Open(name).cursor;
      }
      // No cursor from this store means trying the next; the first that yields one ends the
      // search.
      if (!c) continue;
      out[Upper(name)] = Read(*c);
      break;
    }
  }
  return out;
}

::testing::AssertionResult HoldsTheJournal(const StoredTables& before,
                                           const std::vector<host::Change>& journal,
                                           const StoredTables& after) {
  // What the journal says each table holds now: records appended, and the values written.
  struct Expected {
    std::set<int64_t> appended;
    std::map<int64_t, std::map<std::string, Value>> written;
    bool created = false;
  };
  std::map<std::string, Expected> expected;
  std::ostringstream wrong;
  for (const host::Change& change : journal) {
    Expected& e = expected[Upper(change.table)];
    if (change.structure == "created") {
      e.created = true;
    } else if (change.appended) {
      if (!e.appended.insert(change.record).second) {
        wrong << change.table << " record " << change.record << " appended twice\n";
      }
    } else if (change.structure.empty()) {
      // A later write to the same column replaces an earlier one, so after 1 and then 2 the table
      // must hold 2. Other structure changes are passed over; a column they added is checked
      // against its blank value below.
      e.written[change.record][Upper(change.column)] = change.new_value;
    }
  }
  // Names from both readings are needed: one alone would miss a table that vanished or one that
  // appeared.
  std::set<std::string> names;
  for (const auto& [name, table] : before) names.insert(name);
  for (const auto& [name, table] : after) names.insert(name);
  for (const std::string& name : names) {
    // For a table the journal never mentions this makes an empty entry, so any difference in it is
    // reported.
    const Expected& e = expected[name];
    auto was = before.find(name);
    auto is = after.find(name);
    if (is == after.end()) {
      wrong << name << " is gone\n";
      continue;
    }
    if (was == before.end() && !e.created) {
      wrong << name << " was created, and the journal does not say so\n";
    }
    if (was != before.end() && e.created) wrong << name << " was there before it was created\n";
    static const StoredTable kNone;
    const StoredTable& old = was == before.end() ? kNone : was->second;
    // The numbers that must be stored now: with 1 and 2 before and 3 appended, exactly 1, 2 and 3.
    std::set<int64_t> records;
    for (const auto& [number, values] : old.records) records.insert(number);
    for (int64_t number : e.appended) {
      if (!records.insert(number).second) {
        wrong << name << " record " << number << " is listed as appended but was there\n";
      }
    }
    for (const auto& [number, values] : is->second.records) {
      if (!records.count(number)) wrong << name << " record " << number << " is not listed\n";
    }
    for (int64_t number : records) {
      auto now = is->second.records.find(number);
      if (now == is->second.records.end()) {
        wrong << name << " record " << number << " is listed but not stored\n";
        continue;
      }
      auto old_record = old.records.find(number);
      auto written = e.written.find(number);
      for (const host::ColumnDef& column : is->second.columns) {
        const std::string key = Upper(column.name);
        // The journal's value goes before the old one, and the old one before the blank.
        Value want = host::BlankValue(column);
        bool known = true;
        if (written != e.written.end() && written->second.count(key)) {
          want = written->second.at(key);
        } else if (old_record != old.records.end() && old_record->second.count(key)) {
          want = old_record->second.at(key);
        } else if (key == "ROK" && old_record == old.records.end()) {
          known = false;  // the store gives an appended company row its year
        }
        // Read fills every listed column of every record, so the key is there.
        const Value& held = now->second.at(key);
        if (known && !Equal(Normal(held), Normal(want))) {
          wrong << name << " record " << number << " " << key << " holds " << Repr(held)
                << ", the journal says " << Repr(want) << "\n";
        }
      }
    }
    for (const auto& [number, values] : e.written) {
      if (!records.count(number)) {
        wrong << name << " record " << number << " was written but neither was there nor "
              << "was appended\n";
      }
    }
  }
  if (wrong.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong.str();
}

}  // namespace fl::testing
