#include "platform/ado/sql.h"

#include <optional>
#include <vector>

#include "platform/ado/ado.h"
#include "platform/jet/database.h"
#include "platform/jet/format.h"

namespace ado {

using platform::Result;
using platform::Status;

namespace {

constexpr std::string_view kProvider = kJetProvider;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool AtEnd() const { return pos_ == text_.size(); }
  // Skips blanks; true if at least one was there.
  bool Blanks() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
    return pos_ > start;
  }
  std::string_view Name() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  bool Literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  std::string_view Rest() const { return text_.substr(pos_); }
  void Advance(std::size_t n) { pos_ += n; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

Status Refuse(std::string_view why) {
  return Status::InvalidArgument("SQL refused: " + std::string(why) +
                                 "; only \"Select * from T\" and \"Select * from T where C like "
                                 "'%v%'\" are accepted");
}

bool Keyword(Cursor& c, std::string_view word) {
  const std::string_view name = c.Name();
  return jet::NamesEqual(name, word);
}

}  // namespace

Result<SelectStatement> ParseSelect(std::string_view sql) {
  Cursor c(sql);
  SelectStatement st;
  c.Blanks();
  if (!Keyword(c, "select")) return Refuse("the statement does not start with Select");
  if (!c.Blanks() || !c.Literal("*")) return Refuse("Select must be followed by *");
  if (!c.Blanks() || !Keyword(c, "from")) return Refuse("expected from after Select *");
  if (!c.Blanks()) return Refuse("expected a table name after from");
  st.table = std::string(c.Name());
  if (st.table.empty()) return Refuse("expected a plain table name after from");
  const bool blank = c.Blanks();
  if (c.AtEnd()) return st;
  if (!blank || !Keyword(c, "where")) return Refuse("unexpected text after the table name");
  if (!c.Blanks()) return Refuse("expected a column name after where");
  st.column = std::string(c.Name());
  if (st.column.empty()) return Refuse("expected a plain column name after where");
  if (!c.Blanks() || !Keyword(c, "like")) return Refuse("expected like after the column name");
  if (!c.Blanks() || !c.Literal("'%")) return Refuse("the pattern must be written '%text%'");
  const std::string_view rest = c.Rest();
  const std::size_t quote = rest.find('\'');
  if (quote == std::string_view::npos) return Refuse("the pattern's closing quote is missing");
  if (quote == 0 || rest[quote - 1] != '%') return Refuse("the pattern must end with %'");
  const std::string_view value = rest.substr(0, quote - 1);
  for (const char ch : value) {
    if (ch == '%' || ch == '_' || ch == '[') {
      return Refuse("the searched text holds %, _ or [, which LIKE would treat as a wildcard");
    }
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
      return Refuse("the searched text holds a control character");
    }
  }
  if (!jet::Utf8ToUtf16(value).has_value()) return Refuse("the searched text is not valid UTF-8");
  st.filtered = true;
  st.value = std::string(value);
  c.Advance(quote + 1);
  c.Blanks();
  if (!c.AtEnd()) {
    return Refuse(c.Rest().front() == '\''
                      ? "the searched text holds a quote"
                      : "unexpected text after the pattern (one condition only)");
  }
  return st;
}

Result<std::string> DataSourceOf(std::string_view text) {
  std::optional<std::string> source;
  std::size_t i = 0;
  auto trim = [](std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
  };
  while (i < text.size()) {
    const std::size_t eq = text.find('=', i);
    const std::size_t semi = text.find(';', i);
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      if (!trim(text.substr(i, semi == std::string_view::npos ? text.npos : semi - i)).empty()) {
        return Status::InvalidArgument("connection string: a part without '=' in it");
      }
      if (semi == std::string_view::npos) break;
      i = semi + 1;
      continue;
    }
    const std::string_view key = trim(text.substr(i, eq - i));
    std::size_t j = eq + 1;
    while (j < text.size() && IsBlank(text[j])) ++j;
    std::string value;
    if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
      const std::size_t close = text.find(text[j], j + 1);
      if (close == std::string_view::npos) {
        return Status::InvalidArgument("connection string: a quoted value is not closed");
      }
      value = std::string(text.substr(j + 1, close - j - 1));
      j = close + 1;
      while (j < text.size() && IsBlank(text[j])) ++j;
      if (j < text.size() && text[j] != ';') {
        return Status::InvalidArgument("connection string: text after a quoted value");
      }
    } else {
      const std::size_t end = text.find(';', j);
      value =
          std::string(trim(text.substr(j, end == std::string_view::npos ? text.npos : end - j)));
      j = end == std::string_view::npos ? text.size() : end;
    }
    if (jet::NamesEqual(key, "Data Source")) {
      source = value;
    } else if (jet::NamesEqual(key, "Provider") && !jet::NamesEqual(value, kProvider)) {
      return Status::InvalidArgument("connection string: provider " + value +
                                     " is not available; use " + std::string(kProvider));
    }
    i = j + 1;
  }
  if (!source || source->empty()) {
    return Status::InvalidArgument("connection string names no Data Source");
  }
  return *source;
}

}  // namespace ado
