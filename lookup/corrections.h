// A user's corrections over the compiled data: the answers of some seven-digit prefixes changed,
// and prefixes the data lacks added, from a CSV file that the user keeps for what happened after
// the data's date (a prefix that moved city, a city merged into another, a segment opened since).
//
//   prefix,carrier,card_type,province,city,postal_code,area_code
//   1380013,,,广东,深圳,518000,0755
//   1610000,广电,5G,北京,北京,,
//
// The header names the columns: `prefix` (seven digits, 13 to 19) is required; any of the others
// may follow, in any order. An empty cell keeps the data's value. For a prefix the data lacks,
// province and city are required and the carrier defaults to the one its segment is allotted to.
// An empty postal or area code takes the codes the data has for the answer's city (so a prefix
// moved to another city gets that city's codes), or stays empty for a city the data does not
// know. Every row is checked before anything is answered; the first fault ends the load with
// "FILE:LINE: what is wrong".
//
// A Corrections never changes after Parse or Load, so any number of threads may read it. It holds
// its own copy of the data's prefix table (1.4 MB) in which a corrected prefix names one of its
// answers instead of one of the data's places: a Directory made over it answers every prefix
// with the one table load it always does, corrected or not (Answer::corrected tells them apart).
// At most kMaxAnswers different answers (the data itself has about 2,400).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lookup/directory.h"
#include "lookup/table.h"
#include "platform/status.h"

namespace lookup {

class Corrections {
 public:
  // The rows of `bytes` (CSV with a header row; UTF-8, or GB18030 (GBK) when it is not UTF-8)
  // checked against `data`, whose answers they correct. `name` is the file's name in error
  // messages. InvalidArgument "NAME:LINE: what".
  static platform::Result<std::shared_ptr<const Corrections>> Parse(std::string_view name,
                                                                    std::string_view bytes,
                                                                    const Directory& data);
  // Parse of the file at `path`, read through the OS seam; errors name it as given.
  // IOError when it cannot be read.
  static platform::Result<std::shared_ptr<const Corrections>> Load(const std::string& path,
                                                                   const Directory& data);

  // Files larger than this are refused: every prefix there is takes about 70 MB of CSV.
  static constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;

  Corrections(const Corrections&) = delete;
  Corrections& operator=(const Corrections&) = delete;

  // Different answers a file may give (place ids above kCorrectedPlace).
  static constexpr std::size_t kMaxAnswers = 0x10000 - internal::kCorrectedPlace;

  // How many prefixes the file corrects or adds.
  std::size_t size() const noexcept { return size_; }

 private:
  friend class CorrectionsParser;
  friend class Directory;
  Corrections() = default;

  // The answer that place id kCorrectedPlace + `index` stands for.
  void Fill(std::uint32_t index, Answer& answer) const noexcept {
    const Entry& e = entries_[index];
    answer.status = Status::kFound;
    answer.corrected = true;
    answer.corp = e.corp;
    answer.card_type = e.card_type;
    answer.province = e.province;
    answer.city = e.city;
    answer.city_codes_found = e.city_codes_found;
    answer.postal_code = e.postal_code;
    answer.area_code = e.area_code;
  }

  static constexpr std::uint32_t kFirstPrefix = 1300000;  // 13 to 19: every mobile segment
  static constexpr std::uint32_t kPrefixes = 700000;

  struct Entry {
    std::string_view corp, card_type, province, city, postal_code, area_code;
    bool city_codes_found = false;
  };
  const internal::Table* base_ = nullptr;  // the compiled table this one was copied from
  internal::Table table_{};                // base_'s, but for its prefix table
  std::vector<std::uint16_t> place_of_prefix_;
  std::vector<Entry> entries_;  // each different answer once
  std::size_t size_ = 0;
  // Texts the data does not have, each once; nodes never move, so views into them (and their
  // terminating NUL, which the C API hands out) stay valid.
  std::unordered_set<std::string> texts_;
};

// The directory's answers with `corrections` laid over them. The result keeps the corrections
// alive; `data` must outlive it.
std::unique_ptr<Directory> Corrected(const Directory& data,
                                     std::shared_ptr<const Corrections> corrections);

// A directory whose corrections can be replaced while other threads look up: current() is always
// a whole Directory, the data's alone or the data's with one file's corrections. Every Directory
// it hands out (and every text of their answers) stays valid until this object is destroyed, so
// a reader never has to know a load happened; each load keeps its corrections' memory until then.
class LiveDirectory {
 public:
  explicit LiveDirectory(const Directory& data = Directory::Embedded()) : data_(data) {
    current_.store(&data, std::memory_order_release);
  }
  LiveDirectory(const LiveDirectory&) = delete;
  LiveDirectory& operator=(const LiveDirectory&) = delete;

  const Directory& current() const noexcept { return *current_.load(std::memory_order_acquire); }

  // Loads the file at `path` and, when every row of it is sound, makes its corrections current
  // in place of any before. On failure nothing changes and the Status says what is wrong. May be
  // called again with the same or another file at any time (a service reloading on a signal);
  // loads are serialised. Returns how many prefixes the file corrects.
  platform::Result<std::size_t> Load(const std::string& path);
  // The data's answers alone again.
  void Clear();

 private:
  const Directory& data_;
  std::atomic<const Directory*> current_;
  std::mutex load_;
  std::vector<std::unique_ptr<Directory>> kept_;  // under load_
};

}  // namespace lookup
