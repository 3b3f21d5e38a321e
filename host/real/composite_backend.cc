#include "firma/host/real/composite_backend.h"

#include <algorithm>

#include "firma/host/query.h"

namespace fl::host {

namespace {

bool IsPath(std::string_view name) { return name.find_first_of("\\/") != std::string_view::npos; }

std::string StatementTable(std::string_view statement) {
  auto q = ParseStatement(statement);
  return q ? q->table : std::string();
}

}  // namespace

SqlTables::SqlTables(const std::vector<std::string>& listed) {
  for (const std::string& t : listed) listed_[t] = true;
}

bool SqlTables::Holds(Backend* sql, std::string_view table) const {
  if (sql == nullptr) return false;
  if (!listed_.empty()) return listed_.count(table) > 0;
  return sql->IsSqlTable(table);
}

CompositeBackend::CompositeBackend(Backend* files, Backend* sql,
                                   const std::vector<std::string>& sql_tables)
    : files_(files), sql_(sql), sql_tables_(sql_tables) {}

void CompositeBackend::Retarget(Backend* files, Backend* sql) {
  files_ = files;
  sql_ = sql;
}

bool CompositeBackend::InSql(std::string_view table) const {
  return !IsPath(table) && sql_tables_.Holds(sql_, table);
}

void CompositeBackend::Follow() {
  if (follow_) follow_();
}

void CompositeBackend::Reached(std::string_view table) {
  if (table.empty() || std::find(reached_.begin(), reached_.end(), table) != reached_.end()) {
    return;
  }
  reached_.emplace_back(table);
}

std::unique_ptr<Cursor> CompositeBackend::Open(std::string_view table, Error* why) {
  Follow();
  Reached(table);
  return Store(table).Open(table, why);
}

bool CompositeBackend::FileExists(std::string_view path) {
  Follow();
  return files_->FileExists(path);
}

bool CompositeBackend::IsSqlTable(std::string_view table) {
  Follow();
  return InSql(table);
}

bool CompositeBackend::Exists(std::string_view statement) {
  Follow();
  std::string table = StatementTable(statement);
  Reached(table);
  return Store(table).Exists(statement);
}

std::unique_ptr<Cursor> CompositeBackend::Query(std::string_view statement) {
  Follow();
  std::string table = StatementTable(statement);
  Reached(table);
  return Store(table).Query(statement);
}

std::unique_ptr<Cursor> CompositeBackend::Query(std::string_view text, const Value& value) {
  Follow();
  auto q = ParseTemplate(text);
  std::string table = q ? q->table : std::string();
  Reached(table);
  return Store(table).Query(text, value);
}

StructureChange CompositeBackend::UpdateStructure(std::string_view path) {
  Follow();
  Reached(path);
  if (sql_tables_.Holds(sql_, TableOfPath(path))) return sql_->UpdateStructure(path);
  return files_->UpdateStructure(path);
}

StructureChange CompositeBackend::PlanStructure(std::string_view path) {
  Follow();
  Reached(path);
  if (sql_tables_.Holds(sql_, TableOfPath(path))) return sql_->PlanStructure(path);
  return files_->PlanStructure(path);
}

void CompositeBackend::CheckTable(std::string_view table) {
  Follow();
  Store(table).CheckTable(table);
}

}  // namespace fl::host
