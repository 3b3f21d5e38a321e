// A store over another store that changes nothing in it: the layer of a read-only run.
// Internal to the real host.
//
// Reads go to the store below. Every write, append and structure update is kept in memory
// instead, and later reads through this layer see it, so that a run behaves as it would on
// the store itself: a written column reads back its value, an appended record is found by
// the next scan and numbered after the last record, an added column reads blank, a widened
// column holds its wider value. Nothing reaches the store below but reads, lock tests that
// take nothing (Cursor::HeldByOther) and structure plans that change nothing
// (Backend::PlanStructure).
//
// Locks are answered as the store would answer them, without being taken: a record another
// user holds is refused by Lock, and LockWait raises at once what the store would raise once
// its wait ran out ("record N of table T is locked by another user"); either is told to
// the layer's list of held records (held()), since a run that skips or fails a write must say
// so. SerializeAppends runs its body at once, on the table read again, without the store's
// serialisation.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "firma/host/backend.h"

namespace fl::host {

// Where the tables of the year the layer serves lie, for telling the names that reach one
// stored table apart from the others: the data set's root and the year's directory, as the
// library names them (code page 852), and the year.
struct OverlayYear {
  std::string library_root;
  std::string library_data_dir;
  int64_t year = 0;
};

class OverlayBackend final : public Backend {
 public:
  // Borrows the store below, which must outlive the layer and every cursor it gives.
  OverlayBackend(Backend& below, OverlayYear year);
  ~OverlayBackend() override;

  // The year served from now on: its directory, and the year whose rows a table kept in the
  // SQL database opens on and appends (TableDef::year_column).
  void ServeYear(OverlayYear year) { year_ = std::move(year); }
  // Every record another user held when the run asked for its lock, each table, record and
  // operation once, in the order found: "RECLOCK" (Lock refused: the write is skipped) or
  // "FORCERECLOCK" (LockWait refused at once).
  const std::vector<HeldRecord>& held() const { return held_->records; }
  std::vector<HeldRecord> TakeHeld() { return std::exchange(held_->records, {}); }

  Opened Open(std::string_view table) override;
  bool FileExists(std::string_view path) override;
  bool IsSqlTable(std::string_view table) override;
  bool Exists(std::string_view statement) override;
  std::unique_ptr<Cursor> Query(std::string_view statement) override;
  std::unique_ptr<Cursor> Query(std::string_view text, const Value& value) override;
  // The store's plan, kept here instead of carried out; a table already planned is current.
  StructureChange UpdateStructure(std::string_view path) override;
  StructureChange PlanStructure(std::string_view path) override;
  // The store's check; a table planned into existence has nothing below to look at.
  void CheckTable(std::string_view table) override;

  struct Table;
  struct Held {
    std::vector<HeldRecord> records;
    void Note(HeldRecord held);
  };

 private:
  // One text per stored table for a bare name or a path without extension: the names that
  // reach one table give one key. `year`, when given, is the year whose table a query by the
  // year column reaches (TableDef::year_column).
  std::string Key(std::string_view table, const Value* year) const;
  // The changes of the table at `key`, named `name`, reached as `source` (a bare name or a
  // path, as given); made when there are none yet.
  Table& State(const std::string& key, std::string_view name, std::string_view source);
  Table* Known(const std::string& key);
  // The table a structure update of `path` reaches, as opens and queries name it: a table of
  // the SQL database by its bare name (the path names no file there), any other by the path.
  std::string Updated(std::string_view path) const;

  Backend& below_;
  OverlayYear year_;
  // Shared with the tables' cursors, which tell it what they were refused.
  std::shared_ptr<Held> held_ = std::make_shared<Held>();
  std::map<std::string, std::shared_ptr<Table>> tables_;
};

}  // namespace fl::host
