// Shared by the Jet engine tests: tables rendered as the Jackcess oracle dumps them (one
// tab-separated line per row, header first, NULL as \N), and "open and read everything".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/jet/database.h"

namespace kelmora_test {

inline std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Header line, then one line per row in storage order.
inline platform::Result<std::vector<std::string>> DumpTable(const jet::Table& table) {
  std::vector<std::string> lines;
  std::string header;
  for (const jet::Column& c : table.info().columns) {
    header += (header.empty() ? "" : "\t") + Escape(c.name);
  }
  lines.push_back(header);
  platform::Status s = table.Scan([&](const jet::RowView& row, bool*) -> platform::Status {
    std::string line;
    for (std::size_t c = 0; c < table.info().columns.size(); ++c) {
      auto v = row.Get(c);
      if (!v.ok()) return v.status();
      if (c > 0) line += '\t';
      line += v->is_null() ? std::string("\\N") : Escape(v->ToString());
    }
    lines.push_back(line);
    return platform::Status::Ok();
  });
  if (!s.ok()) return s;
  return lines;
}

inline platform::Result<std::vector<std::string>> DumpTable(const jet::Database& db,
                                                            const std::string& name) {
  auto table = db.OpenTable(name);
  if (!table.ok()) return table.status();
  return DumpTable(*table);
}

// Opens BYTES and reads every column of every row of every table (system tables too); the
// first failure, or OK. Columns of types the engine does not decode are passed over.
inline platform::Status ReadEverything(std::span<const std::uint8_t> bytes) {
  auto db = jet::Database::Open(jet::MemoryFile::Borrow(bytes.data(), bytes.size()));
  if (!db.ok()) return db.status();
  for (const auto& entry : (*db)->tables()) {
    auto table = (*db)->OpenTableAt(entry.page, entry.name);
    if (!table.ok()) return table.status();
    platform::Status s = table->Scan([&](const jet::RowView& row, bool*) -> platform::Status {
      for (std::size_t c = 0; c < table->info().columns.size(); ++c) {
        auto v = row.Get(c);
        if (!v.ok() && v.status().code() != platform::Status::Code::kNotSupported) {
          return v.status();
        }
      }
      return platform::Status::Ok();
    });
    if (!s.ok()) return s;
  }
  return platform::Status::Ok();
}

}  // namespace kelmora_test
