// ADO facade: the two data-access components the window owns, TADOConnection and TADOQuery,
// over our read-only Jet engine. Only what the lookups use exists: a connection string with
// "Data Source=", a query that is closed, cleared, given one SQL line and opened, then read as
// "end of data?" and "field of the first row, by name, as text".
//
// SQL: exactly two forms are accepted, "Select * from T" and
// "Select * from T where C like '%v%'" (keywords case-insensitive, trailing spaces allowed).
// Anything else - another statement, a second condition, a quote, %, _ or [ inside v - is
// refused with DatabaseError before anything runs. LIKE '%v%' is a substring test on the
// column's text (on a Long Integer, on its decimal text); rows come in storage order.
//
// Errors are thrown as DatabaseError with a text meant for the user, as the platform's data
// components do; the window's default error report shows that text. Not thread-safe: one UI
// thread uses both components.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace platform::os {
class ReadableFile;
}  // namespace platform::os

namespace jet {
class Database;
using RandomAccessFile = platform::os::ReadableFile;
}  // namespace jet

namespace ado {

class TableSearch;

// Copyable and movable, as exceptions are.
class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class CursorType { kStatic };

// The one OLE DB provider a connection string may name: the Jet 4.0 engine.
inline constexpr std::string_view kJetProvider = "Microsoft.Jet.OLEDB.4.0";

// Neither copyable nor movable: its queries keep its address.
class TADOConnection {
 public:
  TADOConnection();
  ~TADOConnection();
  TADOConnection(const TADOConnection&) = delete;
  TADOConnection& operator=(const TADOConnection&) = delete;

  // Design-time settings of the window's layout.
  void set_provider(std::string provider) { provider_ = std::move(provider); }
  const std::string& provider() const { return provider_; }
  void set_login_prompt(bool on) { login_prompt_ = on; }
  bool login_prompt() const { return login_prompt_; }

  // "Provider=...;Data Source=PATH;Persist Security Info=False". Takes effect at the next Open.
  void set_connection_string(std::string text);
  const std::string& connection_string() const { return connection_string_; }

  // Where Open gets the file that Data Source names. Without one, Open opens that path; a
  // program that holds the file's folder open since its start gives the file from there, so
  // that the path is not looked up again. The connection string stays as it is.
  using FileOpener = std::function<platform::Result<std::unique_ptr<jet::RandomAccessFile>>(
      const std::string& data_source)>;
  void set_file_opener(FileOpener opener) { file_opener_ = std::move(opener); }

  // Opens the file named by Data Source, read-only. DatabaseError when there is no data
  // source, the file cannot be opened, or it is not a Jet 4 database.
  void Open();
  // Releases the file, so that it can be deleted. Queries over this connection become closed.
  void Close();
  bool connected() const { return database_ != nullptr; }

  // Opens the connection first if needed (as ADO does on a query's first Open).
  const jet::Database& database();

 private:
  friend class TADOQuery;
  struct Rep;  // the tables' definitions, read once and kept until Close
  // The user table NAME (compared as Jet compares names).
  std::shared_ptr<TableSearch> Search(std::string_view name);
  std::string provider_;
  bool login_prompt_ = true;
  std::string connection_string_;
  FileOpener file_opener_;
  std::shared_ptr<const jet::Database> database_;
  std::vector<class TADOQuery*> queries_;
  std::unique_ptr<Rep> rep_;
};

// The SQL lines of a query (TStrings): Clear and Add, as the handlers use them. Copyable and
// movable.
class SqlLines {
 public:
  void Clear() { lines_.clear(); }
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  const std::vector<std::string>& lines() const { return lines_; }
  std::string Text() const;  // the lines joined by CR LF, each ended by CR LF

 private:
  std::vector<std::string> lines_;
};

// Neither copyable nor movable: its connection keeps its address.
class TADOQuery {
 public:
  explicit TADOQuery(TADOConnection* connection);
  ~TADOQuery();
  TADOQuery(const TADOQuery&) = delete;
  TADOQuery& operator=(const TADOQuery&) = delete;

  void set_cursor_type(CursorType type) { cursor_type_ = type; }
  CursorType cursor_type() const { return cursor_type_; }

  SqlLines& SQL() { return sql_; }
  const SqlLines& SQL() const { return sql_; }

  void Close();
  // Runs the SQL text and keeps its whole result. DatabaseError on any failure; the query is
  // then closed.
  void Open();
  bool active() const { return active_; }

  // End-of-data flag: true when the result is empty, or once Next has passed the last row.
  // DatabaseError on a closed query.
  bool Eof() const;
  // Field of the current (at first: the first) row by column name, as text: NULL reads as "",
  // a Long Integer as its decimal digits; "" when there is no current row. DatabaseError for
  // an unknown field, a closed query, or a value the engine cannot read.
  std::string FieldByNameAsString(std::string_view name) const;
  std::size_t RecordCount() const;

  // Moves to the next row of the result (for tools that print all rows).
  void Next();
  // The result's columns, in table order, and the current row's fields by position.
  std::size_t FieldCount() const;
  std::string FieldName(std::size_t index) const;
  bool FieldIsNull(std::size_t index) const;
  std::string FieldAsString(std::size_t index) const;

 private:
  friend class TADOConnection;
  struct Rep;
  TADOConnection* connection_;
  CursorType cursor_type_ = CursorType::kStatic;
  SqlLines sql_;
  bool active_ = false;
  std::unique_ptr<Rep> rep_;
};

}  // namespace ado
