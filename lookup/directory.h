// The attribution of mainland mobile numbers, answered in process from data compiled into the
// library: for a number given as text, its carrier, card type, province and city, with the
// city's postal code and area code. Beside mobiles it answers the other numbers people meet:
// landlines by their area code, 400/800 numbers, short service numbers and numbers abroad by
// their calling code (Kind below).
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
#include <memory>
#include <string_view>

#include "lookup/number.h"

namespace lookup {

namespace internal {
struct Table;  // the compiled data; its layout is in lookup/table.h
}
class Corrections;

// The date of the compiled data (the prefix list's own version), and where it comes from; the
// full list of sources is data/SOURCES.md. Answers for what changed since come from a user's
// corrections (corrections.h).
inline constexpr std::string_view kDataVersion = "2025-02-01";
inline constexpr std::string_view kDataSource =
    "mobile prefixes: phone2region data version 20250201, github.com/ALI1416/phone2region "
    "v2.4.0; numbering plan: libphonenumber 8.12.57";

enum class Status : std::uint8_t {
  kFound,    // a number of a known kind: the fields of its kind are set
  kInvalid,  // the text is not a number; `reason` says why
  kUnknown,  // a well-formed mobile number whose prefix the data does not hold (the window's
             // "not found" message); `corp` names the carrier its segment is allotted to.
             // Eleven digits in a segment that is neither allotted nor in the data (120...)
             // are kInvalid instead, "no mobile segment 120".
};

// "found", "invalid" or "unknown": the words that command-line output and the C API use.
std::string_view StatusName(Status status) noexcept;

// What a number is. kNone for an invalid text.
enum class Kind : std::uint8_t {
  kNone,
  kMobile,
  kFixedLine,          // area code + local number: province, city, area code, postal code
  kTollFree,           // 800: nationwide, no place
  kSharedCost,         // 400, 950: nationwide, no place
  kEmergency,          // 110, 119, 120, 122, 112: `name`
  kCarrierService,     // 100xx: `corp` and `name` for 10086, 10010, 10000, 10099
  kPublicService,      // 12xxx: `name` where the line's assignment is public
  kEnterpriseService,  // 95xxx, 96xxx
  kSmsPort,            // 106...
  kInternational,      // a calling code other than 86: `country_code`, `country`
};

// "mobile", "fixed_line", "toll_free", "shared_cost", "emergency", "carrier_service",
// "public_service", "enterprise_service", "sms_port", "international"; "" for kNone.
std::string_view KindName(Kind kind) noexcept;

// Why a text is none of the numbers the plan knows; literals like those of number.h.
namespace reason {
inline constexpr std::string_view kNoTrunk =
    "a landline number begins with 0 and its area code, a mobile number with 1";
inline constexpr std::string_view kNoAreaCode = "no such area code";
inline constexpr std::string_view kLocalTooShort = "too few digits after the area code";
inline constexpr std::string_view kLocalTooLong = "too many digits after the area code";
inline constexpr std::string_view kLocalBeginsWithZero =
    "a local number never begins with 0, the trunk prefix";
inline constexpr std::string_view kNotInPlan = "no kind of number begins with these digits";
inline constexpr std::string_view kNoCountry = "no such country code";
inline constexpr std::string_view kAbroadTooShort = "too few digits after the country code";
inline constexpr std::string_view kAbroadTooLong = "too many digits after the country code";
// What kelmora_answer, which holds mobile numbers only, says for the other kinds.
inline constexpr std::string_view kLandlineNotMobile = "not a mobile number: a landline";
inline constexpr std::string_view kServiceNotMobile = "not a mobile number: a service number";
inline constexpr std::string_view kNoExtension =
    "only a landline, 400 or 800 number takes an extension";
// A known kind at a length it never has, by kind.
inline constexpr std::string_view kTollFreeLength = "a toll-free number has 10 digits";
inline constexpr std::string_view kSharedCostLength =
    "a 400 number has 10 digits, a 950 number 10 or 11";
inline constexpr std::string_view kEmergencyLength = "an emergency number has 3 digits";
inline constexpr std::string_view kCarrierServiceLength = "a carrier's service number has 5 digits";
inline constexpr std::string_view kPublicServiceLength = "a public service line has 5 digits";
inline constexpr std::string_view kEnterpriseServiceLength =
    "an enterprise service number has 5 or 6 digits";
inline constexpr std::string_view kSmsPortLength = "an SMS port has 8 to 20 digits";
}  // namespace reason

// The longest normalised number: an SMS port's 20 digits (a number abroad has at most "+" and
// 15, a landline 0 and 15).
inline constexpr std::size_t kMaxNumberText = 20;

struct Answer {
  Status status = Status::kInvalid;
  Kind kind = Kind::kNone;
  // kInvalid: why, a literal of number.h or of this library. kFound: a remark where the answer
  // needs one, else empty; today only a landline of a retired area code has one ("area code
  // 0378 retired 2013-10-26; now 0371": `city` is the place the code had, `area_code` the code
  // dialled there now).
  std::string_view reason;
  // The number unless kInvalid: eleven digits for a mobile; 0, area code and local number for
  // a landline ("075512345678"); the digits of a service number; "+", calling code and the
  // rest for a number abroad ("+85221234567"). At most kMaxNumberText characters.
  std::array<char, kMaxNumberText> number{};
  std::uint8_t number_size = 0;
  // kFound only, unless said otherwise; each may be empty where the data leaves it empty.
  std::string_view corp;       // carrier: 移动, 联通, 电信, 广电 (also for kUnknown)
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
  // A landline's province and city hold every province and city that dial its area code,
  // joined by 、 in YouBian's order; its postal code only when one city dials it.
  std::string_view name;          // a service number's name
  std::string_view country_code;  // kInternational: the calling code, "852"
  std::string_view country;       // kInternational: the country or region in Chinese, "香港"
  std::array<char, kMaxExtensionDigits> extension{};  // a landline's or 400/800's extension
  std::uint8_t extension_size = 0;
  // kFound mobile only: the answer is a user's correction (corrections.h), not the data's.
  bool corrected = false;

  std::string_view number_text() const noexcept { return {number.data(), number_size}; }
  std::string_view extension_text() const noexcept { return {extension.data(), extension_size}; }
};

class Directory {
 public:
  // The data compiled into this library from data/*.csv.
  static const Directory& Embedded() noexcept;

  // A directory over other compiled data (tests build one from their own small files).
  explicit Directory(const internal::Table& table) noexcept : table_(&table) {}
  // The answers of `data` with `corrections` laid over them; keeps the corrections alive.
  // REQUIRES: the corrections were read against `data` (Corrections::Parse).
  Directory(const Directory& data, std::shared_ptr<const Corrections> corrections) noexcept;
  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // Reads `text` as ReadWritten does and answers it. Eleven plain ASCII digits of a mobile
  // take a short path that does not decode anything.
  Answer Find(std::string_view text) const noexcept;
  // Answers a mobile number already read: found or unknown, or invalid when its segment holds no
  // mobiles ("no mobile segment 120"). REQUIRES: number.ok().
  Answer Find(const Number& number) const noexcept;

  // A hint, for a caller that sees the next text while it still handles this one: starts
  // loading the part of the table that Find will read for a text beginning with seven ASCII
  // digits of a mobile number (the rest of `upcoming` is not looked at). The prefix table is
  // larger than a processor's near caches, and a lookup otherwise waits for that load.
  void Prefetch(std::string_view upcoming) const noexcept;

  // How many seven-digit prefixes the data answers (corrections not counted).
  std::size_t prefix_count() const noexcept;

  // The corrections laid over the data, or nullptr.
  const Corrections* corrections() const noexcept { return corrections_; }

 private:
  // The answer for the eleven digits at `digits`, whose first seven are `prefix`.
  void Fill(const char* digits, std::uint32_t prefix, Answer& answer) const noexcept;
  void Classify(const Written& written, Answer& answer) const noexcept;
  // The digits of `written` from `skip` on, read as a number of the mainland.
  void NationalWritten(const Written& written, std::size_t skip, Answer& answer) const noexcept;
  void National(std::string_view digits, bool after_country_code, Answer& answer) const noexcept;
  bool FixedLine(std::string_view digits, Answer& answer) const noexcept;
  void Abroad(std::string_view digits, Answer& answer) const noexcept;
  friend class CorrectionsParser;  // checks a file's rows against the data
  const internal::Table* table_;
  const Corrections* corrections_ = nullptr;  // what Fill reads: no reference count touched
  std::shared_ptr<const Corrections> owned_corrections_;
};

}  // namespace lookup
