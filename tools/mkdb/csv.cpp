#include "tools/mkdb/csv.h"

#include <utility>
#include <vector>

namespace mkdb {

using platform::Status;

namespace {

// One record at a time from the data, with the line and column that messages name.
class CsvScanner {
 public:
  explicit CsvScanner(std::string_view data) : data_(data) {}

  bool done() const { return pos_ >= data_.size(); }
  int line() const { return line_; }

  // The next record's fields: views into the data, or into this scanner for quoted fields,
  // valid until the next call.
  Status NextRecord(std::vector<CsvField>& fields);

 private:
  Status QuotedField(std::size_t index, CsvField& field);
  Status UnquotedField(CsvField& field);
  void EndRecord();
  bool AtFieldEnd() const {
    return pos_ >= data_.size() || data_[pos_] == ',' || data_[pos_] == '\n' || data_[pos_] == '\r';
  }
  static Status ErrorAt(int line, std::size_t column, const std::string& what) {
    return Status::InvalidArgument("line " + std::to_string(line) + ", column " +
                                   std::to_string(column) + ": " + what);
  }
  Status Error(std::size_t at, const std::string& what) const {
    return ErrorAt(line_, at - line_start_ + 1, what);
  }

  std::string_view data_;
  std::size_t pos_ = 0;
  int line_ = 1;
  std::size_t line_start_ = 0;
  std::string unquoted_;  // holds quoted fields' text for the current record
  std::vector<std::pair<std::size_t, std::size_t>> quoted_spans_;
  std::vector<std::size_t> quoted_index_;
};

Status CsvScanner::NextRecord(std::vector<CsvField>& fields) {
  fields.clear();
  unquoted_.clear();
  quoted_spans_.clear();
  quoted_index_.clear();
  while (true) {
    CsvField field;
    const Status s = pos_ < data_.size() && data_[pos_] == '"' ? QuotedField(fields.size(), field)
                                                               : UnquotedField(field);
    if (!s.ok()) return s;
    fields.push_back(field);
    if (pos_ < data_.size() && data_[pos_] == ',') {
      ++pos_;
      continue;
    }
    break;
  }
  EndRecord();
  // Quoted texts went to `unquoted_`; views into it are made once the record is complete, as
  // the buffer may move while it grows.
  for (std::size_t k = 0; k < quoted_index_.size(); ++k) {
    fields[quoted_index_[k]].text =
        std::string_view(unquoted_).substr(quoted_spans_[k].first, quoted_spans_[k].second);
  }
  return Status::Ok();
}

Status CsvScanner::QuotedField(std::size_t index, CsvField& field) {
  const int open_line = line_;
  const std::size_t open_column = pos_ - line_start_ + 1;
  ++pos_;
  const std::size_t begin = unquoted_.size();
  while (true) {
    if (pos_ >= data_.size())
      return ErrorAt(open_line, open_column, "quoted field is never closed");
    const char c = data_[pos_];
    if (c == '"') {
      if (pos_ + 1 < data_.size() && data_[pos_ + 1] == '"') {
        unquoted_.push_back('"');
        pos_ += 2;
        continue;
      }
      ++pos_;
      break;
    }
    if (c == '\n') {
      ++line_;
      line_start_ = pos_ + 1;
    }
    unquoted_.push_back(c);
    ++pos_;
  }
  field.quoted = true;
  quoted_index_.push_back(index);
  quoted_spans_.emplace_back(begin, unquoted_.size() - begin);
  if (!AtFieldEnd()) return Error(pos_, "text after a closing quote");
  return Status::Ok();
}

Status CsvScanner::UnquotedField(CsvField& field) {
  const std::size_t begin = pos_;
  while (!AtFieldEnd()) {
    if (data_[pos_] == '"') return Error(pos_, "quote inside an unquoted field");
    ++pos_;
  }
  field.text = data_.substr(begin, pos_ - begin);
  return Status::Ok();
}

// CR LF, LF, a lone CR, or the end of the data.
void CsvScanner::EndRecord() {
  if (pos_ < data_.size() && data_[pos_] == '\r') {
    ++pos_;
    if (pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
  } else if (pos_ < data_.size() && data_[pos_] == '\n') {
    ++pos_;
  }
  ++line_;
  line_start_ = pos_;
}

}  // namespace

Status ForEachCsvRecord(
    std::string_view data,
    const std::function<Status(int line, std::span<const CsvField> fields)>& on_record) {
  if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
  CsvScanner scanner(data);
  std::vector<CsvField> fields;
  while (!scanner.done()) {
    const int record_line = scanner.line();
    Status s = scanner.NextRecord(fields);
    if (s.ok()) s = on_record(record_line, fields);
    if (!s.ok()) return s;
  }
  return Status::Ok();
}

}  // namespace mkdb
