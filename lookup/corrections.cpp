#include "lookup/corrections.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "lookup/table.h"
#include "platform/os.h"

namespace lookup {
namespace {

enum Column { kPrefix, kCarrier, kCardType, kProvince, kCity, kPostalCode, kAreaCode, kColumns };
constexpr std::array<std::string_view, kColumns> kColumnNames = {
    "prefix", "carrier", "card_type", "province", "city", "postal_code", "area_code"};

std::string Quoted(std::string_view text) { return "'" + platform::Excerpt(text) + "'"; }

std::string Cells(std::size_t n) { return std::to_string(n) + (n == 1 ? " cell" : " cells"); }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool Digits(std::string_view s, std::size_t count) {
  return s.size() == count &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The byte offset of the first byte that does not belong to well-formed UTF-8, or npos.
std::size_t BadUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    unsigned lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      n = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2;
      if (b == 0xE0) lo = 0xA0;  // overlong
      if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3;
      if (b == 0xF0) lo = 0x90;  // overlong
      if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return i;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return i;
      const auto c = static_cast<unsigned char>(s[i + k]);
      if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return i;
    }
    i += n + 1;
  }
  return std::string_view::npos;
}

// One line's cells, as CSV writes them: separated by commas, a cell in double quotes may hold
// commas and doubled quotes. A quoted cell never spans lines here (no text of an answer has a
// line break). Returns what is wrong, or an empty text.
std::string SplitCells(std::string_view line, std::vector<std::string>& cells) {
  cells.clear();
  std::size_t i = 0;
  while (true) {
    std::string cell;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i < line.size() && line[i] == '"') {
      ++i;
      while (true) {
        if (i >= line.size()) return "a quoted cell is not closed on its line";
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            cell += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        cell += line[i++];
      }
      while (i < line.size() && line[i] == ' ') ++i;
      if (i < line.size() && line[i] != ',') return "text after the closing quote of a cell";
    } else {
      const std::size_t end = std::min(line.find(',', i), line.size());
      const std::string_view raw = line.substr(i, end - i);
      if (raw.find('"') != std::string_view::npos) {
        return "a quote inside a cell that does not begin with one";
      }
      cell.assign(Trim(raw));
      i = end;
    }
    cells.push_back(std::move(cell));
    if (i >= line.size()) return {};
    ++i;  // the comma
  }
}

struct Codes {
  std::string_view postal_code;
  std::string_view area_code;
};

}  // namespace

// Reads one file against the data: what the data knows (provinces, carriers, area codes, the
// codes of each city) is gathered once, then every row is checked and resolved into the answer
// it gives.
class CorrectionsParser {
 public:
  // A directory with corrections is read as the data it was made from: the new file replaces
  // its corrections rather than adding to them.
  CorrectionsParser(std::string_view name, const Directory& data)
      : name_(name),
        base_(data.corrections_ != nullptr ? *data.corrections_->base_ : *data.table_),
        data_(base_) {
    const internal::Table& t = base_;
    auto text = [&](internal::PooledText p) { return std::string_view(t.pool + p.offset, p.size); };
    for (std::uint32_t i = 0; i < t.place_count; ++i) {
      const internal::Place& place = t.places[i];
      if (place.province.size != 0) provinces_.insert(text(place.province));
      if (place.corp.size != 0) carriers_.insert(text(place.corp));
      if (place.card_type.size != 0) known_.insert(text(place.card_type));
      if (place.city.size != 0) known_.insert(text(place.city));
      if (place.area_code.size != 0) area_codes_.insert(text(place.area_code));
      if (place.postal_code.size != 0) known_.insert(text(place.postal_code));
      if (place.city_codes_found && place.city.size != 0) {
        city_codes_.emplace(text(place.city),
                            Codes{text(place.postal_code), text(place.area_code)});
      }
    }
    if (const internal::Plan* plan = t.plan; plan != nullptr) {
      auto plan_text = [&](internal::PooledText p) {
        return std::string_view(plan->pool + p.offset, p.size);
      };
      for (std::uint32_t i = 0; i < plan->area_code_count; ++i) {
        area_codes_.insert(plan_text(plan->area_codes[i].code));
      }
      for (std::size_t s = 0; s < 1000; ++s) {
        if (plan->segment_carrier[s].size != 0) {
          carriers_.insert(plan_text(plan->segment_carrier[s]));
        }
      }
    }
    for (const auto* set : {&provinces_, &carriers_, &area_codes_}) {
      known_.insert(set->begin(), set->end());
    }
  }

  platform::Result<std::shared_ptr<const Corrections>> Parse(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
      bytes.remove_prefix(3);  // a byte order mark
    } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
      return Error(1, "the file is UTF-16 text: save it as UTF-8 or GB18030 (GBK)");
    }
    // Excel on a Chinese Windows saves CSV in GBK: a file that is not UTF-8 is read as GB18030,
    // which holds GBK, as kelmora-lookup reads its inputs.
    std::string decoded;
    if (BadUtf8(bytes) != std::string_view::npos) {
      if (platform::Status s = FromGb18030(bytes, decoded); !s.ok()) return s;
      bytes = decoded;
    }
    auto result = std::shared_ptr<Corrections>(new Corrections());
    out_ = result.get();
    if (base_.place_count >= internal::kCorrectedPlace) {
      return platform::Status::NotSupported("the data has too many places to take corrections");
    }
    // By prefix - kFirstPrefix: 0, or 1 + the answer's index; and the line that gave it.
    std::vector<std::uint16_t> answer_of(Corrections::kPrefixes, 0);
    std::vector<std::uint32_t> line_of(Corrections::kPrefixes, 0);
    std::unordered_map<std::string, std::uint16_t> index_of;  // by the answer's text addresses
    std::string key;
    std::vector<std::string> cells;
    bool header_done = false;
    std::size_t line_number = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
      ++line_number;
      std::size_t end = bytes.find('\n', at);
      if (end == std::string_view::npos) end = bytes.size();
      std::string_view line = bytes.substr(at, end - at);
      at = end + 1;
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (const std::size_t bad = BadUtf8(line); bad != std::string_view::npos) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(line[bad]));
        return Error(line_number, "byte " + std::string(hex) + " at column " +
                                      std::to_string(bad + 1) + " is not UTF-8 text");
      }
      for (std::size_t i = 0; i < line.size(); ++i) {
        const auto b = static_cast<unsigned char>(line[i]);
        if (b < 0x20 || b == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "0x%02X", b);
          return Error(line_number, "control character " + std::string(hex) + " at column " +
                                        std::to_string(i + 1));
        }
      }
      if (Trim(line).empty()) continue;
      if (const std::string wrong = SplitCells(line, cells); !wrong.empty()) {
        return Error(line_number, wrong);
      }
      if (!header_done) {
        if (platform::Status s = Header(line_number, cells); !s.ok()) return s;
        header_done = true;
        continue;
      }
      if (cells.size() != columns_.size()) {
        return Error(line_number, "a row of " + Cells(cells.size()) + " under a header of " +
                                      std::to_string(columns_.size()));
      }
      std::uint32_t prefix = 0;
      Corrections::Entry entry;
      if (platform::Status s = Row(line_number, cells, prefix, entry); !s.ok()) return s;
      // Every text of an entry is one address per text (Keep), so the addresses tell answers
      // apart.
      key.clear();
      for (std::string_view text : {entry.corp, entry.card_type, entry.province, entry.city,
                                    entry.postal_code, entry.area_code}) {
        const auto address = reinterpret_cast<std::uintptr_t>(text.data());
        key.append(reinterpret_cast<const char*>(&address), sizeof address);
      }
      key += entry.city_codes_found ? '1' : '0';
      auto [it, added] = index_of.try_emplace(key, static_cast<std::uint16_t>(index_of.size()));
      if (added) {
        if (result->entries_.size() == Corrections::kMaxAnswers) {
          return Error(line_number, "more than " + std::to_string(Corrections::kMaxAnswers) +
                                        " different answers in one file");
        }
        result->entries_.push_back(entry);
      }
      const std::size_t slot = prefix - Corrections::kFirstPrefix;
      if (answer_of[slot] != 0) {
        if (answer_of[slot] != it->second + 1) {
          return Error(line_number, "prefix " + std::to_string(prefix) +
                                        " was given other values on line " +
                                        std::to_string(line_of[slot]));
        }
        continue;
      }
      answer_of[slot] = static_cast<std::uint16_t>(it->second + 1);
      line_of[slot] = static_cast<std::uint32_t>(line_number);
      ++result->size_;
    }
    if (!header_done) {
      return Error(line_number == 0 ? 1 : line_number,
                   "no header row (it names the columns, "
                   "prefix first)");
    }
    // The data's prefix table, widened to every prefix a file may name, with the corrected
    // prefixes pointing at their answers.
    const std::uint32_t first = std::min(base_.first_prefix, Corrections::kFirstPrefix);
    const std::uint32_t end = std::max(base_.first_prefix + base_.prefix_count,
                                       Corrections::kFirstPrefix + Corrections::kPrefixes);
    std::vector<std::uint16_t>& ids = result->place_of_prefix_;
    ids.assign(end - first, 0);
    std::copy(base_.place_of_prefix, base_.place_of_prefix + base_.prefix_count,
              ids.begin() + (base_.first_prefix - first));
    for (std::uint32_t slot = 0; slot < Corrections::kPrefixes; ++slot) {
      if (answer_of[slot] == 0) continue;
      ids[slot + Corrections::kFirstPrefix - first] =
          static_cast<std::uint16_t>(internal::kCorrectedPlace + answer_of[slot] - 1);
    }
    result->base_ = &base_;
    result->table_ = base_;
    result->table_.first_prefix = first;
    result->table_.prefix_count = static_cast<std::uint32_t>(ids.size());
    result->table_.place_of_prefix = ids.data();
    return std::shared_ptr<const Corrections>(std::move(result));
  }

 private:
  platform::Status FromGb18030(std::string_view in, std::string& out) const {
    platform::Result<std::unique_ptr<platform::os::Gb18030ToUtf8>> converter =
        platform::os::OpenGb18030ToUtf8();
    // GB18030 takes at least as many bytes as UTF-8 for a character, but 3 for 2 in GBK's range.
    out.resize(in.size() / 2 * 3 + 4);
    std::size_t read = 0;
    std::size_t written = 0;
    while (converter.ok() && read < in.size()) {
      const platform::os::Gb18030ToUtf8::Step step =
          (*converter)->Convert(in.substr(read), std::span<char>(out).subspan(written));
      read += step.read;
      written += step.written;
      if (step.stop == platform::os::Gb18030ToUtf8::Stop::kFull) {
        out.resize(out.size() * 2);
      } else if (step.stop != platform::os::Gb18030ToUtf8::Stop::kAll) {
        break;  // a sequence valid in neither, or one cut off by the end of the file
      }
    }
    if (converter.ok() && read == in.size()) {
      out.resize(written);
      return platform::Status::Ok();
    }
    const std::size_t at = converter.ok() ? read : BadUtf8(in);
    const std::size_t line_start = at == 0 ? 0 : in.rfind('\n', at - 1) + 1;  // npos + 1 is 0
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(in.begin(), in.begin() + at, '\n'));
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(in[at]));
    return Error(line,
                 "byte " + std::string(hex) + " at column " + std::to_string(at - line_start + 1) +
                     (converter.ok() ? " is neither UTF-8 nor GB18030 text"
                                     : " is not UTF-8 text (and this system reads no GB18030)"));
  }

  platform::Status Error(std::size_t line, std::string_view what) const {
    return platform::Status::InvalidArgument(name_ + ":" + std::to_string(line) + ": " +
                                             std::string(what));
  }

  platform::Status Header(std::size_t line, const std::vector<std::string>& cells) {
    bool seen[kColumns] = {};
    for (const std::string& name : cells) {
      const auto* it = std::find(kColumnNames.begin(), kColumnNames.end(), name);
      if (it == kColumnNames.end()) {
        std::string known;
        for (std::string_view n : kColumnNames)
          known += (known.empty() ? "" : ", ") + std::string(n);
        return Error(line, "unknown column " + Quoted(name) + " (the columns are " + known + ")");
      }
      const auto column = static_cast<Column>(it - kColumnNames.begin());
      if (seen[column]) return Error(line, "column " + Quoted(name) + " is named twice");
      seen[column] = true;
      columns_.push_back(column);
    }
    if (!seen[kPrefix]) return Error(line, "no column 'prefix' in the header");
    return platform::Status::Ok();
  }

  // The data's own view of `text` where it has the text (NUL-terminated in its pool), else this
  // file's copy.
  std::string_view Keep(std::string_view text) {
    if (text.empty()) return {};
    if (auto it = known_.find(text); it != known_.end()) return *it;
    return *out_->texts_.emplace(text).first;
  }

  platform::Status Row(std::size_t line, const std::vector<std::string>& cells,
                       std::uint32_t& prefix, Corrections::Entry& e) {
    std::array<std::optional<std::string_view>, kColumns> given;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (!cells[i].empty()) given[columns_[i]] = cells[i];
    }
    if (!given[kPrefix]) return Error(line, "no prefix");
    const std::string_view p = *given[kPrefix];
    if (!Digits(p, kPrefixDigits))
      return Error(line, "prefix " + Quoted(p) + " is not seven digits");
    if (p[1] < '3') {
      return Error(line, "prefix " + std::string(p) + " is not in a mobile segment (13 to 19 are)");
    }
    prefix = 0;
    for (char c : p) prefix = prefix * 10 + static_cast<std::uint32_t>(c - '0');
    if (given[kCarrier] && !carriers_.contains(*given[kCarrier])) {
      return Error(line, "carrier " + Quoted(*given[kCarrier]) + " is not one of the data's");
    }
    if (given[kProvince] && !provinces_.contains(*given[kProvince])) {
      return Error(line, "province " + Quoted(*given[kProvince]) + " is not one of the data's");
    }
    if (given[kPostalCode] && !Digits(*given[kPostalCode], 6)) {
      return Error(line, "postal code " + Quoted(*given[kPostalCode]) + " is not six digits");
    }
    if (given[kAreaCode] && !area_codes_.contains(*given[kAreaCode])) {
      return Error(line,
                   "area code " + Quoted(*given[kAreaCode]) + " is not one the numbering plan has");
    }

    const std::string number = std::string(p) + "0000";
    const Answer data = data_.Find(number);
    const bool added = data.status != Status::kFound;
    if (added && (!given[kProvince] || !given[kCity])) {
      return Error(line, "prefix " + std::string(p) +
                             " is not in the data: its province and city are required");
    }
    if (added && !given[kCarrier] && data.corp.empty()) {
      return Error(line, "prefix " + std::string(p) +
                             " is not in the data and its segment has no carrier: the carrier "
                             "is required");
    }
    e.corp = Keep(given[kCarrier].value_or(data.corp));
    e.card_type = Keep(given[kCardType].value_or(added ? std::string_view() : data.card_type));
    e.province = Keep(given[kProvince].value_or(data.province));
    e.city = Keep(given[kCity].value_or(data.city));
    const bool moved = added || e.province != data.province || e.city != data.city;
    Codes codes{data.postal_code, data.area_code};
    bool found = data.city_codes_found;
    if (moved) {
      const auto it = city_codes_.find(e.city);
      codes = it != city_codes_.end() ? it->second : Codes{};
      found = it != city_codes_.end();
    }
    if (given[kPostalCode]) codes.postal_code = *given[kPostalCode];
    if (given[kAreaCode]) codes.area_code = *given[kAreaCode];
    e.postal_code = Keep(codes.postal_code);
    e.area_code = Keep(codes.area_code);
    e.city_codes_found = found || given[kPostalCode] || given[kAreaCode];
    return platform::Status::Ok();
  }

  std::string name_;
  const internal::Table& base_;
  const Directory data_;  // base_'s answers
  Corrections* out_ = nullptr;
  std::vector<Column> columns_;
  std::unordered_set<std::string_view> provinces_, carriers_, area_codes_;
  std::unordered_set<std::string_view> known_;  // every text of the data, in its pool
  std::unordered_map<std::string_view, Codes> city_codes_;
};

platform::Result<std::shared_ptr<const Corrections>> Corrections::Parse(std::string_view name,
                                                                        std::string_view bytes,
                                                                        const Directory& data) {
  return CorrectionsParser(name, data).Parse(bytes);
}

platform::Result<std::shared_ptr<const Corrections>> Corrections::Load(const std::string& path,
                                                                       const Directory& data) {
  platform::Result<std::unique_ptr<platform::os::StreamReader>> stream =
      platform::os::OpenStream(path);
  if (!stream.ok()) return platform::Status::IOError(path + ": " + stream.status().message());
  std::string bytes;
  std::array<std::uint8_t, 1 << 16> buffer;
  while (true) {
    platform::Result<std::size_t> n = (*stream)->Read(buffer.data(), buffer.size());
    if (!n.ok()) return platform::Status::IOError(path + ": " + n.status().message());
    if (*n == 0) break;
    if (bytes.size() + *n > kMaxFileBytes) {
      return platform::Status::InvalidArgument(
          path + ": larger than " + std::to_string(kMaxFileBytes >> 20) +
          " MB, more than a corrections file of every prefix there is");
    }
    bytes.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  return Parse(path, bytes, data);
}

std::unique_ptr<Directory> Corrected(const Directory& data,
                                     std::shared_ptr<const Corrections> corrections) {
  return std::make_unique<Directory>(data, std::move(corrections));
}

platform::Result<std::size_t> LiveDirectory::Load(const std::string& path) {
  std::lock_guard<std::mutex> lock(load_);
  platform::Result<std::shared_ptr<const Corrections>> corrections = Corrections::Load(path, data_);
  if (!corrections.ok()) return corrections.status();
  const std::size_t count = (*corrections)->size();
  kept_.push_back(Corrected(data_, std::move(corrections).value()));
  current_.store(kept_.back().get(), std::memory_order_release);
  return count;
}

void LiveDirectory::Clear() {
  std::lock_guard<std::mutex> lock(load_);
  current_.store(&data_, std::memory_order_release);
}

}  // namespace lookup
