// The store of a data set whose tables live partly in an SQL database: it sends each table to
// the database or to the year's files. Internal to the real host.
#pragma once

#include <functional>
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
  // Borrows both stores; `sql` is nullptr when the data set has no database.
  CompositeBackend(Backend* files, Backend* sql, const std::vector<std::string>& sql_tables);

  // Called before every operation, so that the owner can retarget the stores to the accounting
  // year the application names now: the existence query, the structure update and the open of
  // one selection then reach one year.
  void set_follow(std::function<void()> follow) { follow_ = std::move(follow); }
  // Borrows other stores from now on; cursors already open keep theirs.
  void Retarget(Backend* files, Backend* sql);

  // True when the table lives in the database. A path is always a file.
  bool InSql(std::string_view table) const;

  std::unique_ptr<Cursor> Open(std::string_view table, Error* why) override;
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
  Backend& Store(std::string_view table) { return InSql(table) ? *sql_ : *files_; }
  void Follow();
  void Reached(std::string_view table);

  Backend* files_;
  Backend* sql_;
  SqlTables sql_tables_;
  std::function<void()> follow_;
  std::vector<std::string> reached_;
};

}  // namespace fl::host
