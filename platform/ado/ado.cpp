#include "platform/ado/ado.h"

#include <algorithm>
#include <map>
#include <optional>

#include "platform/ado/search.h"
#include "platform/ado/sql.h"
#include "platform/jet/database.h"
#include "platform/jet/file.h"

namespace ado {

struct TADOConnection::Rep {
  std::map<std::string, std::shared_ptr<TableSearch>> tables;  // by the catalogue's name
};

struct TADOQuery::Rep {
  std::shared_ptr<const jet::Database> database;  // keeps the file open while the query is
  std::shared_ptr<TableSearch> search;
  std::vector<jet::RowId> rows;
  std::size_t cursor = 0;
  std::optional<jet::OwnedRow> current;

  const jet::TableInfo& info() const { return search->table().info(); }
  void Load() {
    if (cursor >= rows.size()) {
      current.reset();
      return;
    }
    if (!current) current.emplace();
    const platform::Status s = search->table().Row(rows[cursor], &*current);
    if (!s.ok()) {
      current.reset();
      throw DatabaseError(s.ToString());
    }
  }
};

// ---------------------------------------------------------------------------------------------

std::string SqlLines::Text() const {
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    text += "\r\n";
  }
  return text;
}

TADOConnection::TADOConnection() : rep_(std::make_unique<Rep>()) {}

TADOConnection::~TADOConnection() {
  Close();
  for (TADOQuery* query : queries_) query->connection_ = nullptr;
}

void TADOConnection::set_connection_string(std::string text) {
  connection_string_ = std::move(text);
}

void TADOConnection::Open() {
  if (database_) return;
  auto source = DataSourceOf(connection_string_);
  if (!source.ok()) throw DatabaseError(source.status().message());
  platform::Result<std::unique_ptr<jet::Database>> db = platform::Status::IOError("no file opened");
  if (file_opener_) {
    auto file = file_opener_(*source);
    if (file.ok()) {
      db = jet::Database::Open(std::move(*file));
    } else {
      db = file.status();
    }
  } else {
    db = jet::Database::OpenPath(*source);
  }
  if (!db.ok()) {
    throw DatabaseError("cannot open the database " + *source + ": " + db.status().ToString());
  }
  database_ = std::shared_ptr<const jet::Database>(std::move(*db));
}

void TADOConnection::Close() {
  for (TADOQuery* query : queries_) query->Close();
  rep_->tables.clear();
  database_.reset();
}

const jet::Database& TADOConnection::database() {
  Open();
  return *database_;
}

std::shared_ptr<TableSearch> TADOConnection::Search(std::string_view name) {
  const jet::Database& db = database();
  const auto& tables = db.tables();
  const auto entry = std::find_if(tables.begin(), tables.end(),
                                  [&](const auto& e) { return jet::NamesEqual(e.name, name); });
  if (entry == tables.end()) throw DatabaseError("no table or query named " + std::string(name));
  auto it = rep_->tables.find(entry->name);
  if (it != rep_->tables.end()) return it->second;
  if (entry->system) {
    throw DatabaseError("no read permission on the system table " + entry->name);
  }
  auto table = db.OpenTableAt(entry->page, entry->name);
  if (!table.ok()) throw DatabaseError(table.status().ToString());
  auto search = std::make_shared<TableSearch>(std::move(*table));
  rep_->tables.emplace(entry->name, search);
  return search;
}

// ---------------------------------------------------------------------------------------------

TADOQuery::TADOQuery(TADOConnection* connection) : connection_(connection) {
  if (connection_ != nullptr) connection_->queries_.push_back(this);
}

TADOQuery::~TADOQuery() {
  if (connection_ == nullptr) return;
  auto& list = connection_->queries_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void TADOQuery::Close() {
  active_ = false;
  rep_.reset();
}

void TADOQuery::Open() {
  Close();
  if (connection_ == nullptr) throw DatabaseError("the query has no connection");
  auto statement = ParseSelect(sql_.Text());
  if (!statement.ok()) throw DatabaseError(statement.status().message());
  auto rep = std::make_unique<Rep>();
  rep->search = connection_->Search(statement->table);
  rep->database = connection_->database_;
  int column = -1;
  if (statement->filtered) {
    const jet::TableInfo& def = rep->info();
    column = def.FindColumn(statement->column);
    if (column < 0) {
      throw DatabaseError("table " + def.name + " has no column named " + statement->column);
    }
    if (!IsSearchable(def.columns[static_cast<std::size_t>(column)])) {
      throw DatabaseError("column " + def.name + "." + statement->column +
                          " cannot be searched with LIKE");
    }
  }
  auto rows = rep->search->Run(column, statement->value);
  if (!rows.ok()) throw DatabaseError(rows.status().ToString());
  rep->rows = std::move(*rows);
  rep->Load();
  rep_ = std::move(rep);
  active_ = true;
}

bool TADOQuery::Eof() const {
  if (!active_) throw DatabaseError("the query is closed");
  return !rep_->current.has_value();
}

std::size_t TADOQuery::RecordCount() const {
  if (!active_) throw DatabaseError("the query is closed");
  return rep_->rows.size();
}

void TADOQuery::Next() {
  if (!active_) throw DatabaseError("the query is closed");
  if (rep_->cursor < rep_->rows.size()) ++rep_->cursor;
  rep_->Load();
}

std::size_t TADOQuery::FieldCount() const {
  if (!active_) throw DatabaseError("the query is closed");
  return rep_->info().columns.size();
}

std::string TADOQuery::FieldName(std::size_t index) const {
  if (index >= FieldCount()) throw DatabaseError("field index out of range");
  return rep_->info().columns[index].name;
}

bool TADOQuery::FieldIsNull(std::size_t index) const {
  if (index >= FieldCount()) throw DatabaseError("field index out of range");
  if (!rep_->current) return true;
  auto value = rep_->current->view().Get(index);
  if (!value.ok()) throw DatabaseError(value.status().ToString());
  return value->is_null();
}

std::string TADOQuery::FieldAsString(std::size_t index) const {
  if (index >= FieldCount()) throw DatabaseError("field index out of range");
  if (!rep_->current) return {};
  auto value = rep_->current->view().Get(index);
  if (!value.ok()) throw DatabaseError(value.status().ToString());
  return value->ToString();
}

std::string TADOQuery::FieldByNameAsString(std::string_view name) const {
  if (!active_) throw DatabaseError("the query is closed");
  const int index = rep_->info().FindColumn(name);
  if (index < 0) throw DatabaseError("field " + std::string(name) + " not found");
  return FieldAsString(static_cast<std::size_t>(index));
}

}  // namespace ado
