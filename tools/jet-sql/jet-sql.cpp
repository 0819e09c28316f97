// jet-sql FILE "SQL": runs one statement through the ADO facade and prints the result as
// tab-separated text, header line first, NULL as \N. Tabs, newlines and backslashes inside
// values are written \t, \n, \r and \\ so that every row stays one line.
//
// Text is UTF-8: the SQL and the file name as given (on Windows read from the UTF-16 command
// line), and the result, which a Windows console receives as characters.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/ado/ado.h"
#include "platform/std_streams.h"

namespace {

void PutEscaped(std::string_view text, std::string* out) {
  for (const char c : text) {
    switch (c) {
      case '\\':
        *out += "\\\\";
        break;
      case '\t':
        *out += "\\t";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      default:
        *out += c;
    }
  }
}

constexpr char kUsage[] =
    "usage: jet-sql FILE \"Select * from T [where C like '%v%']\"\n"
    "Prints the rows as tab-separated UTF-8 text, a header line first. On a Windows console the\n"
    "text shows as characters; redirected to a file or a pipe it is UTF-8 bytes.\n";

void Error(std::string_view text) { platform::WriteText(platform::StdStream::kError, text); }

bool Put(std::string_view text) {
  if (platform::WriteText(platform::StdStream::kOutput, text) && std::fflush(stdout) == 0) {
    return true;
  }
  Error("jet-sql: cannot write the result\n");
  return false;
}

int Run(int argc, char** argv) {
  if (argc != 3) {
    Error(kUsage);
    return 2;
  }
  const std::string path = argv[1];
  if (path.find('"') != std::string::npos) {
    Error("jet-sql: a file name with a double quote is not supported\n");
    return 2;
  }
  try {
    ado::TADOConnection connection;
    connection.set_login_prompt(false);
    connection.set_connection_string("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"" + path +
                                     "\";Persist Security Info=False");
    ado::TADOQuery query(&connection);
    query.SQL().Clear();
    query.SQL().Add(argv[2]);
    query.Open();
    std::string out;
    for (std::size_t i = 0; i < query.FieldCount(); ++i) {
      if (i > 0) out += '\t';
      PutEscaped(query.FieldName(i), &out);
    }
    out += '\n';
    for (; !query.Eof(); query.Next()) {
      for (std::size_t i = 0; i < query.FieldCount(); ++i) {
        if (i > 0) out += '\t';
        if (query.FieldIsNull(i)) {
          out += "\\N";
        } else {
          PutEscaped(query.FieldAsString(i), &out);
        }
      }
      out += '\n';
      if (out.size() > (1u << 20)) {
        if (!Put(out)) return 1;
        out.clear();
      }
    }
    if (!Put(out)) return 1;
  } catch (const ado::DatabaseError& e) {
    Error(std::string("jet-sql: ") + e.what() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return platform::RunTool(argc, argv, Run, "jet-sql: ", 1); }
