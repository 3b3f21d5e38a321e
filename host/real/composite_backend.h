// The store of a data set whose tables live partly in an SQL database: it sends each table to
// the database or to the year's files. Internal to the real host.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "firma/common/names.h"
#include "firma/host/backend.h"

namespace fl::host {

// Which tables live in the SQL database: those listed or, with none listed, every table the
// database holds.
class SqlTables {
 public:
  explicit SqlTables(const std::vector<std::string>& listed);

  // True when the table of that bare name lives in `sql`; false without a database (nullptr).
  bool Holds(Backend* sql, std::string_view table) const;

 private:
  NameMap<bool> listed_;
};

class CompositeBackend final : public Backend {
 public:
  // Shares the stores with their owner; `sql` is nullptr when the data set has no database.
  CompositeBackend(std::shared_ptr<Backend> files, std::shared_ptr<Backend> sql,
                   const std::vector<std::string>& sql_tables);

  // Sends the tables to other stores from now on (those of another year). A cursor of the
  // database keeps a share of the store it was opened from, which so lives as long as the
  // cursor; one of the files needs nothing of its store.
  void Retarget(std::shared_ptr<Backend> files, std::shared_ptr<Backend> sql);

  // True when the table lives in the database. A path is always a file.
  bool InSql(std::string_view table) const;

  Opened Open(std::string_view table) override;
  bool FileExists(std::string_view path) override;
  bool IsSqlTable(std::string_view table) override;
  bool Exists(std::string_view statement) override;
  std::unique_ptr<Cursor> Query(std::string_view statement) override;
  std::unique_ptr<Cursor> Query(std::string_view text, const Value& value) override;
  // A path names the file of a table; it is the SQL table of that name when the table lives in
  // the database.
  StructureChange UpdateStructure(std::string_view path) override;
  StructureChange PlanStructure(std::string_view path) override;
  void CheckTable(std::string_view table) override;

  // Every table asked for since the store was made (opened, queried, updated or planned),
  // each once, as it was named: a bare name or a path without extension.
  const std::vector<std::string>& reached() const { return reached_; }

 private:
  const std::shared_ptr<Backend>& Store(std::string_view table) {
    return InSql(table) ? sql_ : files_;
  }
  void Reached(std::string_view table);
  // The cursor, with a share of its store where it needs one.
  std::unique_ptr<Cursor> Kept(const std::shared_ptr<Backend>& store,
                               std::unique_ptr<Cursor> cursor) const;

  std::shared_ptr<Backend> files_;
  std::shared_ptr<Backend> sql_;
  SqlTables sql_tables_;
  std::vector<std::string> reached_;
};

}  // namespace fl::host
