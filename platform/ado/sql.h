// The SQL this facade accepts: exactly
//   Select * from T
//   Select * from T where C like '%v%'
// with keywords in any case, any run of blanks (space, tab, CR, LF) between the words and at
// either end. T and C are plain names (letters, digits, underscore). v is taken literally and
// may hold neither a quote nor %, _ or [ (they would make the pattern mean something else),
// nor a control character. Anything else is refused before anything runs, so outside text
// placed into v can never change the statement.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace ado {

// One accepted statement. Plain value: copyable and movable.
struct SelectStatement {
  std::string table;
  bool filtered = false;
  std::string column;  // when filtered
  std::string value;   // v of '%v%', UTF-8
};

// InvalidArgument, saying what is wrong, for any text outside the two forms.
platform::Result<SelectStatement> ParseSelect(std::string_view sql);

// The Data Source of an OLE DB connection string ("key=value;..."; keys case-insensitive, a
// value may be quoted with " or '). InvalidArgument if it names none or another provider.
platform::Result<std::string> DataSourceOf(std::string_view connection_string);

}  // namespace ado
