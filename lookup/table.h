// Layout of the compiled attribution data: what kelmora-lookup-table writes and Directory
// reads. Everything is constant data with no pointers inside the arrays, so the tables need
// no relocation when the shared library loads.
//
//   place_of_prefix[p - first_prefix]  0 when prefix p has no answer, else 1 + an index into
//                                      places (a 16-bit id per prefix: 1.4 MB for 1300000 to
//                                      1999999, where a lookup is one load)
//   places[i]                          the six answer texts of one attribution row, as
//                                      (offset, size) into pool, and whether its city has codes
//   pool                               every distinct text once, each followed by a NUL so that
//                                      the C API can hand the bytes out as they are
#pragma once

#include <cstdint>

namespace lookup::internal {

struct PooledText {
  std::uint16_t offset;
  std::uint16_t size;
};

struct Place {
  PooledText corp;
  PooledText card_type;
  PooledText province;
  PooledText city;
  PooledText postal_code;
  PooledText area_code;
  bool city_codes_found;
};

// The numbering plan beside the mobile prefixes. Its texts live in the table's pool (one address
// per text, whichever kind of answer hands it out), NUL-terminated.
//   area_code_of[n]     0, or 1 + an index into area_codes for the area code 0n: n is 10 and
//                       20-29 (two digits), 300-999 (three digits), so one load decides
//   services            rules by the leading digits, sorted by key; the longest prefix that
//                       matches wins
//   country_of[n]       0, or 1 + an index into countries for calling code n (1-999); the codes
//                       are prefix-free, so the first one found among 1, 2 and 3 digits is it
//   country_blocks      regions that share a calling code but own numbers beginning with
//                       some digits (+1 268 Antigua), sorted by (code, leading digits)
//   segment_carrier[s]  the carrier a mobile segment is allotted to, s = the first four digits
//                       minus 1000, for numbers whose prefix the data lacks
//   segment_in_use[s]   1 when segment s is allotted or the data holds a prefix of its three
//                       digits: eleven digits from 1 elsewhere (120...) are no mobile number
enum class PlanKind : std::uint8_t {
  kTollFree,
  kSharedCost,
  kEmergency,
  kCarrierService,
  kPublicService,
  kEnterpriseService,
  kSmsPort,
};

struct AreaCode {
  PooledText code;         // "0755"
  PooledText province;     // every province of its cities, joined by 、 where several
  PooledText cities;       // every city that dials it, in YouBian's order, joined by 、
  PooledText postal_code;  // only when one city dials it
  std::uint16_t lengths;   // bit n set: a local number of n digits
  // A code retired when its city joined a neighbour's: `code` is the code dialled today, the
  // place is the one the retired code had, and this says so ("area code 0378 retired
  // 2013-10-26; now 0371"). Empty for a code in use.
  PooledText remark;
};

struct Service {
  std::uint32_t key;  // the prefix's digits after a 1 ("1400" for 400): the sort key
  PooledText prefix;
  std::uint32_t lengths;  // bit n set: a number of n digits in all
  PlanKind kind;
  PooledText carrier;
  PooledText name;
};

struct Country {
  PooledText code;     // "852"
  PooledText leading;  // empty for the region named by the code alone
  PooledText region;   // ISO 3166 code, or 001 for a global service
  PooledText name;
};

struct Plan {
  const std::uint16_t* area_code_of;  // 1000 entries
  const AreaCode* area_codes;
  std::uint32_t area_code_count;
  const Service* services;
  std::uint32_t service_count;
  const std::uint16_t* country_of;  // 1000 entries
  const Country* countries;
  std::uint32_t country_count;
  const PooledText* segment_carrier;   // 1000 entries
  const std::uint8_t* segment_in_use;  // 1000 entries
  const char* pool;
  std::uint32_t pool_size;
};

struct Table {
  std::uint32_t first_prefix;
  std::uint32_t prefix_count;  // entries in place_of_prefix
  const std::uint16_t* place_of_prefix;
  const Place* places;
  std::uint32_t place_count;
  const char* pool;
  std::uint32_t pool_size;
  std::uint32_t answered_prefixes;  // entries of place_of_prefix that are not 0
  const Plan* plan;                 // nullptr: mobile numbers only
};

// Ids of place_of_prefix from here on are a user's corrections (lookup/corrections.h): entry
// id - kCorrectedPlace of the corrections that the table was copied for. Compiled tables stay
// below it.
inline constexpr std::uint16_t kCorrectedPlace = 0x8000;

// The table made from data/*.csv by the build (lookup/CMakeLists.txt).
extern const Table kEmbeddedTable;

}  // namespace lookup::internal
