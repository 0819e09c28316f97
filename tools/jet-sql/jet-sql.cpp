// jet-sql FILE "SQL": runs one statement through the ADO facade and prints the result as
// tab-separated text, header line first, NULL as \N. Tabs, newlines and backslashes inside
// values are written \t, \n, \r and \\ so that every row stays one line.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "platform/ado/ado.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: jet-sql FILE \"Select * from T [where C like '%%v%%']\"\n");
    return 2;
  }
  const std::string path = argv[1];
  if (path.find('"') != std::string::npos) {
    std::fprintf(stderr, "jet-sql: a file name with a double quote is not supported\n");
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
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (std::fflush(stdout) != 0) {
      std::fprintf(stderr, "jet-sql: cannot write the result\n");
      return 1;
    }
  } catch (const ado::DatabaseError& e) {
    std::fprintf(stderr, "jet-sql: %s\n", e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fputs("jet-sql: not enough memory\n", stderr);
    return 1;
  } catch (const std::exception& e) {
    // Not expected from the facade; still one line and status 1 rather than an abort.
    std::fprintf(stderr, "jet-sql: %s\n", e.what());
    return 1;
  } catch (...) {
    std::fputs("jet-sql: unexpected failure\n", stderr);
    return 1;
  }
  return 0;
}
