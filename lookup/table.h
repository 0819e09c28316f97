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

struct Table {
  std::uint32_t first_prefix;
  std::uint32_t prefix_count;  // entries in place_of_prefix
  const std::uint16_t* place_of_prefix;
  const Place* places;
  std::uint32_t place_count;
  const char* pool;
  std::uint32_t pool_size;
  std::uint32_t answered_prefixes;  // entries of place_of_prefix that are not 0
};

// The table made from data/*.csv by the build (lookup/CMakeLists.txt).
extern const Table kEmbeddedTable;

}  // namespace lookup::internal
