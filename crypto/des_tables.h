// The cipher's constant tables, derived at compile time from the standard's tables. Internal
// to the cipher unit: its own source and its tests include this, nothing else.
#pragma once

#include <array>
#include <cstdint>

namespace crypto::tables {

// [t][s][16 * row + column]: bit t (0 = most significant) of S-box s's output.
extern const std::array<std::array<std::array<std::uint8_t, 64>, 8>, 4> kSboxOutputBits;
// [i][j]: 1-based position in the unrotated C||D register of bit j + 1 of subkey i + 1.
extern const std::array<std::array<std::uint8_t, 48>, 16> kSubkeySelection;
// The standard's permuted choice 2, 1-based positions in C||D.
extern const std::array<std::uint8_t, 48> kPC2;

}  // namespace crypto::tables
