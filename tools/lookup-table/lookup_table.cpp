// kelmora-lookup-table --phone phone.csv --attribution Attribution.csv --youbian YouBian.csv
//                      --out table.cpp [--symbol NAME]
//                      [--area-codes AreaCode.csv --services Service.csv
//                       --countries Country.csv --segments Segment.csv
//                       [--retired RetiredAreaCode.csv]]
//
// Compiles the three CSV files the database is built from into the C++ source of one
// lookup::internal::Table (lookup/table.h), answered the way the window answers: a prefix takes
// the AttrID of its first row in phone.csv; that id text selects the first Attribution row whose
// AttrID text contains it; that row's City selects the first YouBian row whose diqu contains it.
// The database keeps rows in file order, so "first" here is the window's first stored row.
//
// The four plan files come together or not at all; without them the table answers mobile
// numbers only (tests build such tables from small files). An area code's places are the
// YouBian rows that dial it, in file order. A retired area code (optional, with the plan files)
// answers with the place it had, the code dialled there today and a remark saying so.
//
// Any file fault (unreadable, bad CSV, a missing column, a prefix that is not seven digits, an
// id that is not a number, a city that could not go into the window's query) stops it with the
// file and line, before OUT is touched.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tools/mkdb/csv.h"

namespace {

using mkdb::CsvField;
using platform::Status;

struct Options {
  std::string phone, attribution, youbian, out;
  std::string area_codes, services, countries, segments, retired;
  std::string symbol = "kEmbeddedTable";
};

constexpr const char* kUsage =
    "usage: kelmora-lookup-table --phone PHONE.csv --attribution ATTRIBUTION.csv\n"
    "                            --youbian YOUBIAN.csv --out OUT.cpp [--symbol NAME]\n"
    "                            [--area-codes AREACODE.csv --services SERVICE.csv\n"
    "                             --countries COUNTRY.csv --segments SEGMENT.csv\n"
    "                             [--retired RETIREDAREACODE.csv]]\n"
    "  writes the compiled lookup table as C++ source; NAME (default kEmbeddedTable) is the\n"
    "  name of the lookup::internal::Table it defines\n";

// A field as the database stores it: an unquoted empty field or \N is NULL.
std::optional<std::string> Value(const CsvField& f) {
  if (!f.quoted && (f.text.empty() || f.text == "\\N")) return std::nullopt;
  return std::string(f.text);
}

struct AttributionRow {
  std::optional<std::int64_t> id;
  std::string province, city, corp, card;  // NULL reads as empty text, as in the window
};

struct PlaceRow {
  std::string title;
  std::optional<std::string> diqu;
  std::string youbian, quhao;
};

class Failure {
 public:
  explicit Failure(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure(path + ": cannot be opened");
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Failure(path + ": read error");
  return data;
}

// Calls `row(line, fields)` for every data record, with fields picked by header name.
template <typename OnRow>
void ReadTable(const std::string& path, std::span<const std::string_view> columns, OnRow row) {
  const std::string data = ReadFile(path);
  std::vector<std::size_t> index;
  std::vector<CsvField> picked(columns.size());
  std::string error;
  const Status s =
      mkdb::ForEachCsvRecord(data, [&](int line, std::span<const CsvField> fields) -> Status {
        if (index.empty()) {
          for (std::string_view name : columns) {
            const auto it = std::find_if(fields.begin(), fields.end(),
                                         [&](const CsvField& f) { return f.text == name; });
            if (it == fields.end()) {
              return Status::InvalidArgument("line 1: no column \"" + std::string(name) + "\"");
            }
            index.push_back(static_cast<std::size_t>(it - fields.begin()));
          }
          return Status::Ok();
        }
        for (std::size_t i = 0; i < index.size(); ++i) {
          if (index[i] >= fields.size()) {
            return Status::InvalidArgument("line " + std::to_string(line) + ": too few fields");
          }
          picked[i] = fields[index[i]];
        }
        try {
          row(line, std::span<const CsvField>(picked));
        } catch (const Failure& f) {
          return Status::InvalidArgument("line " + std::to_string(line) + ": " + f.message());
        }
        return Status::Ok();
      });
  if (!s.ok()) throw Failure(path + ": " + s.message());
  if (index.empty()) throw Failure(path + ": no header line");
}

std::optional<std::int64_t> Integer(const CsvField& f) {
  const std::optional<std::string> v = Value(f);
  if (!v) return std::nullopt;
  std::string_view t = *v;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || n < INT32_MIN ||
      n > INT32_MAX) {
    throw Failure("\"" + *v + "\" is not a Long Integer");
  }
  return n;
}

// The window's queries refuse these inside a LIKE value; a city holding one would end its
// lookup with a database error, which no table could reproduce.
bool FitsLikePattern(std::string_view text) {
  return text.find_first_of("'%_[") == std::string_view::npos;
}

class Pool {
 public:
  std::pair<std::uint16_t, std::uint16_t> Add(const std::string& text) {
    auto [it, added] = offsets_.try_emplace(text, bytes_.size());
    if (added) {
      bytes_ += text;
      bytes_.push_back('\0');
      if (bytes_.size() > 0xFFFF) throw Failure("the texts exceed 64 KB");
    }
    return {static_cast<std::uint16_t>(it->second), static_cast<std::uint16_t>(text.size())};
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::map<std::string, std::size_t> offsets_;
  std::string bytes_;
};

// Octal escapes only: unlike \x they end after three digits whatever follows.
void WriteStringLiteral(std::ostream& out, std::string_view bytes) {
  std::size_t column = 0;
  out << "    \"";
  for (unsigned char c : bytes) {
    if (column >= 96) {
      out << "\"\n    \"";
      column = 0;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
        c == '/') {
      out << c;
      ++column;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out << buf;
      column += 4;
    }
  }
  out << "\"";
}

std::vector<AttributionRow> ReadAttributions(const std::string& path) {
  std::vector<AttributionRow> rows;
  ReadTable(path, std::array<std::string_view, 5>{"AttrID", "Province", "City", "Corp", "Card"},
            [&](int, std::span<const CsvField> f) {
              AttributionRow r;
              r.id = Integer(f[0]);
              r.province = Value(f[1]).value_or("");
              r.city = Value(f[2]).value_or("");
              r.corp = Value(f[3]).value_or("");
              r.card = Value(f[4]).value_or("");
              if (!FitsLikePattern(r.city)) throw Failure("City holds one of ' % _ [");
              rows.push_back(std::move(r));
            });
  return rows;
}

std::vector<PlaceRow> ReadPlaces(const std::string& path) {
  std::vector<PlaceRow> rows;
  ReadTable(path, std::array<std::string_view, 4>{"title", "diqu", "youbian", "quhao"},
            [&](int, std::span<const CsvField> f) {
              rows.push_back({Value(f[0]).value_or(""), Value(f[1]), Value(f[2]).value_or(""),
                              Value(f[3]).value_or("")});
            });
  return rows;
}

// prefix -> AttrID of its first row
std::map<std::uint32_t, std::int64_t> ReadPrefixes(const std::string& path) {
  std::map<std::uint32_t, std::int64_t> prefixes;
  ReadTable(path, std::array<std::string_view, 2>{"prefix", "AttrID"},
            [&](int, std::span<const CsvField> f) {
              const std::optional<std::string> text = Value(f[0]);
              if (!text || text->size() != 7 || (*text)[0] != '1' ||
                  text->find_first_not_of("0123456789") != std::string::npos) {
                throw Failure("prefix is not seven digits beginning with 1");
              }
              const std::optional<std::int64_t> id = Integer(f[1]);
              if (!id || *id <= 0) throw Failure("AttrID is not a positive number");
              prefixes.try_emplace(static_cast<std::uint32_t>(std::stoul(*text)), *id);
            });
  return prefixes;
}

// For each id in use, the first Attribution row whose AttrID text contains the id's text.
std::map<std::int64_t, std::optional<std::size_t>> RowsOfIds(
    const std::map<std::uint32_t, std::int64_t>& prefixes,
    const std::vector<AttributionRow>& attributions) {
  std::map<std::int64_t, std::optional<std::size_t>> row_of_id;
  for (const auto& [prefix, id] : prefixes) {
    auto [it, added] = row_of_id.try_emplace(id);
    if (!added) continue;
    const std::string needle = std::to_string(id);
    for (std::size_t i = 0; i < attributions.size(); ++i) {
      if (attributions[i].id &&
          std::to_string(*attributions[i].id).find(needle) != std::string::npos) {
        it->second = i;
        break;
      }
    }
  }
  return row_of_id;
}

// The first place whose name contains `city`, if any.
const PlaceRow* CodesOf(const std::vector<PlaceRow>& places, const std::string& city) {
  for (const PlaceRow& p : places) {
    if (p.diqu && p.diqu->find(city) != std::string::npos) return &p;
  }
  return nullptr;
}

// The answers in use, each once, as the initialisers of the kPlaces array; their texts go
// into the pool.
class PlaceList {
 public:
  PlaceList(const std::vector<AttributionRow>& attributions, const std::vector<PlaceRow>& places)
      : attributions_(attributions), places_(places) {}

  // Index of the answer of attribution row `row`, added on first use.
  std::size_t IndexOf(std::size_t row) {
    auto [it, added] = place_of_row_.try_emplace(row, lines_.size());
    if (added) lines_.push_back(LineOf(attributions_[row]));
    return it->second;
  }
  const std::vector<std::string>& lines() const { return lines_; }
  const Pool& pool() const { return pool_; }
  Pool& pool() { return pool_; }

 private:
  std::string LineOf(const AttributionRow& a) {
    const PlaceRow* codes = CodesOf(places_, a.city);
    std::ostringstream line;
    auto text = [&](const std::string& t) {
      const auto [offset, size] = pool_.Add(t);
      line << "{" << offset << ", " << size << "}, ";
    };
    line << "    {";
    text(a.corp);
    text(a.card);
    text(a.province);
    text(a.city);
    text(codes ? codes->youbian : "");
    text(codes ? codes->quhao : "");
    line << (codes ? "true" : "false") << "},";
    return line.str();
  }

  const std::vector<AttributionRow>& attributions_;
  const std::vector<PlaceRow>& places_;
  Pool pool_;
  std::vector<std::string> lines_;
  std::map<std::size_t, std::size_t> place_of_row_;  // attribution row -> index in lines_
};

// --- The numbering plan -------------------------------------------------------------------

std::uint32_t LengthMask(const std::string& text, int most) {
  std::uint32_t mask = 0;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    int n = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
    if (ec != std::errc() || end != word.data() + word.size() || n < 1 || n > most) {
      throw Failure("lengths \"" + text + "\" are not numbers from 1 to " + std::to_string(most));
    }
    mask |= std::uint32_t{1} << n;
  }
  if (mask == 0) throw Failure("no lengths");
  return mask;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Each text once, in first-seen order.
std::string Joined(const std::vector<std::string>& parts) {
  std::vector<std::string> seen;
  std::string out;
  for (const std::string& p : parts) {
    if (p.empty() || std::find(seen.begin(), seen.end(), p) != seen.end()) continue;
    seen.push_back(p);
    if (!out.empty()) out += "、";
    out += p;
  }
  return out;
}

const std::map<std::string, std::string, std::less<>> kPlanKinds = {
    {"toll_free", "kTollFree"},
    {"shared_cost", "kSharedCost"},
    {"emergency", "kEmergency"},
    {"carrier_service", "kCarrierService"},
    {"public_service", "kPublicService"},
    {"enterprise_service", "kEnterpriseService"},
    {"sms_port", "kSmsPort"},
};

// The C++ definitions of kPlan (lookup/table.h's Plan) from the four plan files. Its texts go
// into the table's pool: one text, one address, whichever kind of answer hands it out (bindings
// may key their caches by address).
// `segments_with_data[s]`: the data answers some prefix of the three-digit segment 100 + s.
std::string PlanSource(const Options& o, const std::vector<PlaceRow>& places,
                       const std::vector<bool>& segments_with_data, Pool& pool) {
  std::ostringstream body;
  auto text = [&](const std::string& t) {
    const auto [offset, size] = pool.Add(t);
    return "{" + std::to_string(offset) + ", " + std::to_string(size) + "}";
  };

  std::vector<std::uint16_t> area_code_of(1000, 0);
  std::vector<std::string> area_lines;
  ReadTable(o.area_codes, std::array<std::string_view, 2>{"quhao", "lengths"},
            [&](int, std::span<const CsvField> f) {
              const std::string code = Value(f[0]).value_or("");
              if (!AllDigits(code) || code[0] != '0' || (code.size() != 3 && code.size() != 4)) {
                throw Failure("area code \"" + code + "\" is not 0 and two or three digits");
              }
              const int n = std::stoi(code.substr(1));
              if ((code.size() == 3 && !(n == 10 || (n >= 20 && n <= 29))) ||
                  (code.size() == 4 && n < 300)) {
                throw Failure("area code " + code + " is outside 010, 020-029, 0300-0999");
              }
              if (area_code_of[n] != 0) throw Failure("area code " + code + " twice");
              std::vector<std::string> provinces, cities, postal;
              for (const PlaceRow& p : places) {
                if (p.quhao != code || !p.diqu) continue;
                provinces.push_back(p.title);
                cities.push_back(*p.diqu);
                postal.push_back(p.youbian);
              }
              if (cities.empty()) throw Failure("no YouBian place dials " + code);
              const std::uint32_t lengths = LengthMask(Value(f[1]).value_or(""), 12);
              area_lines.push_back("    {" + text(code) + ", " + text(Joined(provinces)) + ", " +
                                   text(Joined(cities)) + ", " +
                                   text(cities.size() == 1 ? postal[0] : "") + ", " +
                                   std::to_string(lengths) + ", " + text("") + "},");
              area_code_of[n] = static_cast<std::uint16_t>(area_lines.size());
            });
  if (!o.retired.empty()) {
    ReadTable(
        o.retired,
        std::array<std::string_view, 6>{"quhao", "lengths", "province", "city", "today", "retired"},
        [&](int, std::span<const CsvField> f) {
          const std::string code = Value(f[0]).value_or("");
          if (!AllDigits(code) || code.size() != 4 || code[0] != '0' || code[1] < '3') {
            throw Failure("retired area code \"" + code + "\" is not 0 and three digits");
          }
          const int n = std::stoi(code.substr(1));
          if (area_code_of[n] != 0) throw Failure("area code " + code + " is in use or twice");
          const std::string province = Value(f[2]).value_or("");
          const std::string city = Value(f[3]).value_or("");
          const std::string today = Value(f[4]).value_or("");
          const std::string retired = Value(f[5]).value_or("");
          if (province.empty() || city.empty() || retired.empty()) {
            throw Failure("retired area code " + code + " needs a province, a city and a date");
          }
          const bool today_known = std::any_of(
              places.begin(), places.end(),
              [&](const PlaceRow& p) { return p.quhao == today && p.title == province; });
          if (!today_known) {
            throw Failure("no YouBian place of " + province + " dials " + today + ", the code " +
                          code + " became");
          }
          // The city's own postal code where YouBian still lists it (莱芜 is now part of 济南).
          std::string postal;
          for (const PlaceRow& p : places) {
            if (p.diqu && *p.diqu == city && p.title == province) {
              postal = p.youbian;
              break;
            }
          }
          area_lines.push_back(
              "    {" + text(today) + ", " + text(province) + ", " + text(city) + ", " +
              text(postal) + ", " + std::to_string(LengthMask(Value(f[1]).value_or(""), 12)) +
              ", " + text("area code " + code + " retired " + retired + "; now " + today) + "},");
          area_code_of[n] = static_cast<std::uint16_t>(area_lines.size());
        });
  }

  std::vector<std::pair<std::uint32_t, std::string>> service_lines;  // key, line
  ReadTable(o.services,
            std::array<std::string_view, 5>{"prefix", "lengths", "kind", "carrier", "name"},
            [&](int, std::span<const CsvField> f) {
              const std::string prefix = Value(f[0]).value_or("");
              if (!AllDigits(prefix) || prefix.size() > 6) {
                throw Failure("prefix \"" + prefix + "\" is not one to six digits");
              }
              const auto kind = kPlanKinds.find(Value(f[2]).value_or(""));
              if (kind == kPlanKinds.end()) throw Failure("unknown kind");
              for (const auto& [k, line] : service_lines) {
                if (k == std::stoul("1" + prefix)) throw Failure("prefix " + prefix + " twice");
              }
              const auto key = static_cast<std::uint32_t>(std::stoul("1" + prefix));
              service_lines.emplace_back(
                  key, "    {" + std::to_string(key) + ", " + text(prefix) + ", " +
                           std::to_string(LengthMask(Value(f[1]).value_or(""), 20)) +
                           ", PlanKind::" + kind->second + ", " + text(Value(f[3]).value_or("")) +
                           ", " + text(Value(f[4]).value_or("")) + "},");
            });
  std::sort(service_lines.begin(), service_lines.end());

  struct CountryRow {
    int code;
    std::string leading, line;
  };
  std::vector<CountryRow> countries;
  ReadTable(o.countries, std::array<std::string_view, 4>{"code", "leading", "region", "name"},
            [&](int, std::span<const CsvField> f) {
              const std::string code = Value(f[0]).value_or("");
              const std::string leading = Value(f[1]).value_or("");
              if (!AllDigits(code) || code.size() > 3 || code == "86") {
                throw Failure("calling code \"" + code + "\" is not one to three digits but 86");
              }
              if (!leading.empty() && (!AllDigits(leading) || leading.size() > 6)) {
                throw Failure("leading digits \"" + leading + "\" are not up to six digits");
              }
              countries.push_back({std::stoi(code), leading,
                                   "    {" + text(code) + ", " + text(leading) + ", " +
                                       text(Value(f[2]).value_or("")) + ", " +
                                       text(Value(f[3]).value_or("")) + "},"});
            });
  std::sort(countries.begin(), countries.end(), [](const CountryRow& a, const CountryRow& b) {
    return std::tie(a.code, a.leading) < std::tie(b.code, b.leading);
  });
  std::vector<std::uint16_t> country_of(1000, 0);
  for (std::size_t i = 0; i < countries.size(); ++i) {
    if (!countries[i].leading.empty()) continue;
    if (country_of[countries[i].code] != 0) {
      throw Failure(o.countries + ": calling code " + std::to_string(countries[i].code) +
                    " named twice");
    }
    country_of[countries[i].code] = static_cast<std::uint16_t>(i + 1);
  }
  for (const CountryRow& c : countries) {
    if (country_of[c.code] == 0) {
      throw Failure(o.countries + ": calling code " + std::to_string(c.code) +
                    " has blocks but no name of its own");
    }
    // The lookup takes the first code it finds among one, two and three digits.
    const std::string code = std::to_string(c.code);
    for (std::size_t n = 1; n < code.size(); ++n) {
      if (country_of[std::stoi(code.substr(0, n))] != 0) {
        throw Failure(o.countries + ": calling code " + code + " begins with another one");
      }
    }
  }

  std::vector<std::string> segment_carrier(1000);
  std::vector<std::pair<std::string, std::string>> segments;
  ReadTable(o.segments, std::array<std::string_view, 2>{"segment", "carrier"},
            [&](int, std::span<const CsvField> f) {
              const std::string segment = Value(f[0]).value_or("");
              if (!AllDigits(segment) || segment[0] != '1' ||
                  (segment.size() != 3 && segment.size() != 4)) {
                throw Failure("segment \"" + segment + "\" is not three or four digits from 1");
              }
              segments.emplace_back(segment, Value(f[1]).value_or(""));
            });
  // Three-digit segments first, so that a four-digit one inside them wins.
  std::stable_sort(segments.begin(), segments.end(),
                   [](const auto& a, const auto& b) { return a.first.size() < b.first.size(); });
  for (const auto& [segment, carrier] : segments) {
    const int first = std::stoi(segment) * (segment.size() == 3 ? 10 : 1) - 1000;
    const int count = segment.size() == 3 ? 10 : 1;
    for (int i = first; i < first + count; ++i) segment_carrier[i] = carrier;
  }

  std::vector<std::uint16_t> segment_in_use(1000, 0);
  for (std::size_t i = 0; i < segment_in_use.size(); ++i) {
    segment_in_use[i] = !segment_carrier[i].empty() || segments_with_data[i / 10] ? 1 : 0;
  }

  auto index_array = [&](const char* name, const std::vector<std::uint16_t>& values) {
    body << "constexpr std::uint16_t " << name << "[] = {";
    for (std::size_t i = 0; i < values.size(); ++i) {
      body << (i % 24 == 0 ? "\n   " : "") << " " << values[i] << ",";
    }
    body << "\n};\n\n";
  };
  index_array("kAreaCodeOf", area_code_of);
  index_array("kCountryOf", country_of);
  body << "constexpr AreaCode kAreaCodes[] = {\n";
  for (const std::string& line : area_lines) body << line << "\n";
  if (area_lines.empty()) body << "    {},\n";
  body << "};\n\nconstexpr Service kServices[] = {\n";
  for (const auto& [key, line] : service_lines) body << line << "\n";
  if (service_lines.empty()) body << "    {},\n";
  body << "};\n\nconstexpr Country kCountries[] = {\n";
  for (const CountryRow& c : countries) body << c.line << "\n";
  if (countries.empty()) body << "    {},\n";
  body << "};\n\nconstexpr PooledText kSegmentCarrier[] = {";
  for (std::size_t i = 0; i < segment_carrier.size(); ++i) {
    body << (i % 8 == 0 ? "\n   " : "") << " " << text(segment_carrier[i]) << ",";
  }
  body << "\n};\n\nconstexpr std::uint8_t kSegmentInUse[] = {";
  for (std::size_t i = 0; i < segment_in_use.size(); ++i) {
    body << (i % 40 == 0 ? "\n   " : "") << " " << segment_in_use[i] << ",";
  }
  body << "\n};\n\n";

  std::ostringstream out;
  out << body.str() << "constexpr Plan kPlan = {kAreaCodeOf, kAreaCodes, " << area_lines.size()
      << ", kServices, " << service_lines.size() << ", kCountryOf, kCountries, " << countries.size()
      << ", kSegmentCarrier, kSegmentInUse, kPool, " << pool.bytes().size() << "};\n\n";
  return out.str();
}

// place_of_prefix of lookup/table.h, from first_prefix on.
struct PrefixIndex {
  std::uint32_t first = 0;
  std::vector<std::uint16_t> ids;
  std::uint32_t answered = 0;
};

PrefixIndex IndexPrefixes(const std::map<std::uint32_t, std::int64_t>& prefixes,
                          const std::map<std::int64_t, std::optional<std::size_t>>& row_of_id,
                          PlaceList& place_list, const std::string& attribution_path) {
  PrefixIndex index;
  if (prefixes.empty()) return index;
  index.first = prefixes.begin()->first;
  index.ids.assign(prefixes.rbegin()->first - index.first + 1, 0);
  for (const auto& [prefix, id] : prefixes) {
    const std::optional<std::size_t> row = row_of_id.at(id);
    if (!row) continue;  // the window's second "not found"
    const std::size_t place = place_list.IndexOf(*row);
    if (place + 1 > 0xFFFF) throw Failure(attribution_path + ": more than 65,534 rows in use");
    index.ids[prefix - index.first] = static_cast<std::uint16_t>(place + 1);
    ++index.answered;
  }
  return index;
}

void WriteSource(std::ostream& out, const Options& o, const PlaceList& place_list,
                 const PrefixIndex& index, const std::string& plan) {
  const std::string& pool = place_list.pool().bytes();
  const std::vector<std::string>& place_lines = place_list.lines();
  out << "// Made by kelmora-lookup-table from "
      << std::filesystem::path(o.phone).filename().string() << ", "
      << std::filesystem::path(o.attribution).filename().string() << " and "
      << std::filesystem::path(o.youbian).filename().string() << "; do not edit.\n"
      << "#include \"lookup/table.h\"\n\nnamespace lookup::internal {\nnamespace {\n\n"
      << "constexpr char kPool[] =\n";
  WriteStringLiteral(out, pool);
  out << ";\n\nconstexpr Place kPlaces[] = {\n";
  for (const std::string& line : place_lines) out << line << "\n";
  if (place_lines.empty()) out << "    {},\n";
  out << "};\n\nconstexpr std::uint16_t kPlaceOfPrefix[] = {";
  for (std::size_t i = 0; i < index.ids.size(); ++i) {
    out << (i % 24 == 0 ? "\n   " : "") << " " << index.ids[i] << ",";
  }
  if (index.ids.empty()) out << "0";
  out << "\n};\n\n"
      << plan << "}  // namespace\n\n"
      << "extern const Table " << o.symbol << ";\n"
      << "constinit const Table " << o.symbol << " = {" << index.first << ", " << index.ids.size()
      << ", kPlaceOfPrefix, kPlaces, " << place_lines.size() << ", kPool, " << pool.size() << ", "
      << index.answered << ", " << (plan.empty() ? "nullptr" : "&kPlan") << "};\n\n"
      << "}  // namespace lookup::internal\n";
}

// OUT appears whole or not at all: written beside it, then renamed over it.
void WriteOut(const Options& o, const PlaceList& place_list, const PrefixIndex& index,
              const std::string& plan) {
  const std::string tmp = o.out + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw Failure(tmp + ": cannot be written");
    WriteSource(out, o, place_list, index, plan);
    out.flush();
    if (!out) throw Failure(tmp + ": write error");
  }
  std::error_code ec;
  std::filesystem::rename(tmp, o.out, ec);
  if (ec) throw Failure(o.out + ": " + ec.message());
}

int Run(const Options& o) {
  const std::vector<AttributionRow> attributions = ReadAttributions(o.attribution);
  const std::vector<PlaceRow> places = ReadPlaces(o.youbian);
  const std::map<std::uint32_t, std::int64_t> prefixes = ReadPrefixes(o.phone);
  PlaceList place_list(attributions, places);
  const PrefixIndex index =
      IndexPrefixes(prefixes, RowsOfIds(prefixes, attributions), place_list, o.attribution);
  std::vector<bool> segments_with_data(100, false);
  for (std::size_t i = 0; i < index.ids.size(); ++i) {
    const std::uint32_t segment = (index.first + static_cast<std::uint32_t>(i)) / 10000;
    if (index.ids[i] != 0 && segment >= 100 && segment <= 199)
      segments_with_data[segment - 100] = true;
  }
  const std::string plan = o.area_codes.empty()
                               ? std::string()
                               : PlanSource(o, places, segments_with_data, place_list.pool());
  WriteOut(o, place_list, index, plan);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string* target = arg == "--phone"         ? &o.phone
                          : arg == "--attribution" ? &o.attribution
                          : arg == "--youbian"     ? &o.youbian
                          : arg == "--out"         ? &o.out
                          : arg == "--symbol"      ? &o.symbol
                          : arg == "--area-codes"  ? &o.area_codes
                          : arg == "--services"    ? &o.services
                          : arg == "--countries"   ? &o.countries
                          : arg == "--segments"    ? &o.segments
                          : arg == "--retired"     ? &o.retired
                                                   : nullptr;
    if (target == nullptr || i + 1 == argc) {
      std::cerr << kUsage;
      return 2;
    }
    *target = argv[++i];
  }
  if (o.phone.empty() || o.attribution.empty() || o.youbian.empty() || o.out.empty() ||
      o.symbol.empty() ||
      !(o.area_codes.empty() == o.services.empty() && o.services.empty() == o.countries.empty() &&
        o.countries.empty() == o.segments.empty()) ||
      (!o.retired.empty() && o.area_codes.empty())) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    return Run(o);
  } catch (const Failure& f) {
    std::cerr << "kelmora-lookup-table: " << f.message() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "kelmora-lookup-table: " << e.what() << "\n";
  }
  return 1;
}
