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
// OverlayPlaces::held, since a run that skips or fails a write must say so. SerializeAppends runs
// its body at once, on the table read again, without the store's serialisation.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "firma/host/backend.h"

namespace fl::host {

// What the layer must know of the data set's tables.
struct OverlayPlaces {
  // One text per stored table for a bare name or a path without extension: the names that
  // reach one table give one key. `year`, when given, is the accounting year whose company
  // table a template query over "FIRMA" reaches.
  std::function<std::string(std::string_view table, const Value* year)> key;
  // True when the table lives in the SQL database, where the company table holds the rows of
  // every year and opens on the accounting year's.
  std::function<bool(std::string_view table)> in_sql;
  // The accounting year: the ROK of a company row appended in the SQL database.
  std::function<int64_t()> year;
  // Told of every refusal of a record another user holds: `operation` is "RECLOCK" (Lock
  // refused: the write is skipped) or "FORCERECLOCK" (LockWait refused at once). May be empty.
  std::function<void(const std::string& table, int64_t record, std::string_view operation)> held;
};

class OverlayBackend final : public Backend {
 public:
  // Borrows the store below, which must outlive the layer and every cursor it gives.
  OverlayBackend(Backend& below, OverlayPlaces places);
  ~OverlayBackend() override;

  std::unique_ptr<Cursor> Open(std::string_view table, Error* why) override;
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

 private:
  // The changes of the table at `key`, named `name`, reached as `source` (a bare name or a
  // path, as given); made when there are none yet.
  Table& State(const std::string& key, std::string_view name, std::string_view source);
  Table* Known(const std::string& key);
  // The table a structure update of `path` reaches, as opens and queries name it: a table of
  // the SQL database by its bare name (the path names no file there), any other by the path.
  std::string Updated(std::string_view path) const;

  Backend& below_;
  OverlayPlaces places_;
  std::map<std::string, std::shared_ptr<Table>> tables_;
};

}  // namespace fl::host
