// A small database written in memory by our own writer, in the shape of the shipped one:
// Attribution (ids 1, 11, 101, 281 ascending: the containment rule), Phone (16-hex Mobile,
// uncompressed, one value stored twice), YouBian (宝鸡县 before 宝鸡, a NULL and an empty
// postal code) and Many (3,000 rows over many pages, text compressed where Access would).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/jet/writer.h"

namespace kelmora_test {

inline std::u16string Hex16(std::uint64_t v) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string out(16, u'0');
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = kDigits[v & 15];
  return out;
}

inline std::vector<std::uint8_t> BuildSampleDb(int many_rows = 3000) {
  using jet::writer::ColumnDef;
  using jet::writer::Value;
  jet::writer::DatabaseWriter writer;
  auto text = [](const char* name, int chars, bool compressed) {
    ColumnDef c;
    c.name = name;
    c.type = jet::kTypeText;
    c.length = static_cast<std::uint16_t>(2 * chars);
    c.compressed = compressed;
    return c;
  };
  auto id = [](const char* name, bool autonumber) {
    ColumnDef c;
    c.name = name;
    c.type = jet::kTypeLong;
    c.autonumber = autonumber;
    return c;
  };
  auto add = [&](jet::writer::TableDef def, const std::vector<std::vector<Value>>& rows) {
    auto table = writer.AddTable(std::move(def));
    if (!table.ok()) throw std::runtime_error(table.status().ToString());
    for (const auto& row : rows) {
      auto s = (*table)->AddRow(row);
      if (!s.ok()) throw std::runtime_error(s.ToString());
    }
  };
  const Value null;
  add({"Attribution",
       {id("AppID", true), id("AttrID", false), text("Province", 200, true), text("City", 50, true),
        text("Corp", 50, true), text("Card", 50, true)},
       {{"AppID", {"AppID"}}}},
      {{null, std::int64_t{1}, u"北京", u"北京", u"移动", u"GSM"},
       {null, std::int64_t{11}, u"广东", u"深圳", u"联通", u"GSM/3G"},
       {null, std::int64_t{101}, u"陕西", u"宝鸡", u"电信", u"CDMA"},
       {null, std::int64_t{281}, u"四川", u"成都", u"移动", null},
       {null, null, u"", u"Zürich", u"", u"天翼"}});
  add({"Phone",
       {id("AppID", true), id("AttrID", false), text("Mobile", 255, false)},
       {{"AttrID", {"AttrID"}}, {"id", {"AppID"}}}},
      {{null, std::int64_t{281}, u"3F2A9C01B7D4E580"},
       {null, std::int64_t{1}, u"00000000000000A1"},
       {null, std::int64_t{101}, u"3F2A9C01B7D4E580"},
       {null, std::int64_t{11}, u"FFFFFFFFFFFFFFFF"}});
  add({"YouBian",
       {id("id", true), text("title", 10, false), text("diqu", 25, false),
        text("youbian", 10, false), text("quhao", 5, false)},
       {{"id", {"id"}}}},
      {{null, u"北京", u"北京", u"100000", u"010"},
       {null, u"陕西", u"宝鸡县", u"721300", u"0917"},
       {null, u"陕西", u"宝鸡", u"721000", u"0917"},
       {null, u"西藏", u"山南", u"", u"0893"},
       {null, u"美洲", u"美国", null, u"1"}});
  std::vector<std::vector<Value>> many;
  for (int i = 0; i < many_rows; ++i) {
    std::u16string name = u"row " + Hex16(static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull);
    if (i % 7 == 3) name += u" 中文";
    many.push_back({std::int64_t{i - 1000}, i % 11 == 5 ? Value() : Value(name)});
  }
  add({"Many", {id("Id", false), text("Name", 50, true)}, {}}, many);
  auto bytes = writer.Finish();
  if (!bytes.ok()) throw std::runtime_error(bytes.status().ToString());
  return std::move(*bytes);
}

// The shape of the shipped Phone table: AppID autonumber, AttrID, Mobile = 16 upper-case hex
// characters (splitmix64 of the row number), Unicode compression off.
inline std::u16string PhoneMobile(std::uint64_t i) {
  std::uint64_t x = i + 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return Hex16(x ^ (x >> 31));
}

inline std::vector<std::uint8_t> BuildPhoneDb(int rows) {
  jet::writer::DatabaseWriter writer;
  jet::writer::ColumnDef app{"AppID", jet::kTypeLong};
  app.autonumber = true;
  jet::writer::ColumnDef attr{"AttrID", jet::kTypeLong};
  jet::writer::ColumnDef mobile{"Mobile", jet::kTypeText, 510};
  auto table =
      writer.AddTable({"Phone", {app, attr, mobile}, {{"AttrID", {"AttrID"}}, {"id", {"AppID"}}}});
  if (!table.ok()) throw std::runtime_error(table.status().ToString());
  for (int i = 0; i < rows; ++i) {
    const jet::writer::Value row[] = {jet::writer::Value(), std::int64_t{i % 2100 + 1},
                                      PhoneMobile(static_cast<std::uint64_t>(i))};
    auto s = (*table)->AddRow(row);
    if (!s.ok()) throw std::runtime_error(s.ToString());
  }
  auto bytes = writer.Finish();
  if (!bytes.ok()) throw std::runtime_error(bytes.status().ToString());
  return std::move(*bytes);
}

}  // namespace kelmora_test
