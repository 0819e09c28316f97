// The attribution of mainland mobile numbers, answered in process from data compiled into the
// library: for a number given as text, its carrier, card type, province and city, with the
// city's postal code and area code.
//
// The answers are the window's: the data is made at build time from the same files as the
// database the window reads, by the same rules the window's queries follow (the first stored
// row that matches wins; a city's codes come from the first place whose name contains the
// city's name). Only the first seven digits decide the answer.
//
//   const lookup::Directory& directory = lookup::Directory::Embedded();
//   lookup::Answer a = directory.Find("+86 138-0013-8000");
//   if (a.status == lookup::Status::kFound) std::cout << a.province << a.city << '\n';
//
// Nothing is read from disk, nothing is allocated and nothing throws. A Directory never
// changes after construction, so any number of threads may call Find on one Directory at once.
// Every string_view of an Answer points into the directory's constant data (NUL-terminated)
// or at a reason literal of number.h, and stays valid for the whole program.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "lookup/number.h"

namespace lookup {

namespace internal {
struct Table;  // the compiled data; its layout is in lookup/table.h
}

enum class Status : std::uint8_t {
  kFound,    // the prefix is in the data: every field below is set
  kInvalid,  // the text is not a mobile number; `reason` says why
  kUnknown,  // a well-formed number whose prefix the data does not hold (the window's
             // "not found" message)
};

// "found", "invalid" or "unknown": the words that command-line output and the C API use.
std::string_view StatusName(Status status) noexcept;

struct Answer {
  Status status = Status::kInvalid;
  std::string_view reason;                   // kInvalid only: one of lookup::reason
  std::array<char, kNumberDigits> number{};  // the normalised digits unless kInvalid
  // kFound only; each may be empty where the data leaves it empty.
  std::string_view corp;       // carrier: 移动, 联通, 电信, 广电
  std::string_view card_type;  // GSM, GSM/3G, CDMA, 天翼, 5G
  std::string_view province;
  std::string_view city;
  // The codes of the first place whose name contains `city` (the window's rule, so 宝鸡 gets
  // the codes of 宝鸡县 if that place comes first). When no place matches, the window shows
  // its not-found line instead of the two codes: then `city_codes_found` is false and both
  // codes are empty.
  bool city_codes_found = false;
  std::string_view postal_code;
  std::string_view area_code;

  std::string_view number_text() const noexcept { return {number.data(), number.size()}; }
};

class Directory {
 public:
  // The data compiled into this library from data/*.csv.
  static const Directory& Embedded() noexcept;

  // A directory over other compiled data (tests build one from their own small files).
  explicit Directory(const internal::Table& table) noexcept : table_(&table) {}
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // Reads `text` as ParseNumber does and answers it. Eleven plain ASCII digits take a short
  // path that does not decode anything.
  Answer Find(std::string_view text) const noexcept;
  // Answers a number already read. REQUIRES: number.ok().
  Answer Find(const Number& number) const noexcept;

  // How many seven-digit prefixes have an answer.
  std::size_t prefix_count() const noexcept;

 private:
  void Fill(std::uint32_t prefix, Answer& answer) const noexcept;
  const internal::Table* table_;
};

}  // namespace lookup
