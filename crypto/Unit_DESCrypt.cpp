#include "Unit_DESCrypt.h"

#include "crypto/des_tables.h"

#include <cstddef>

namespace crypto {
namespace {

using Table48 = std::array<std::uint8_t, 48>;

// FIPS 46-3 tables, 1-based bit positions as the standard prints them.
constexpr std::array<std::uint8_t, 64> kIP = {
    58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
    14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
    27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};
constexpr std::array<std::uint8_t, 64> kIPInverse = {
    40, 8,  48, 16, 56, 24, 64, 32, 39, 7,  47, 15, 55, 23, 63, 31, 38, 6,  46, 14, 54, 22,
    62, 30, 37, 5,  45, 13, 53, 21, 61, 29, 36, 4,  44, 12, 52, 20, 60, 28, 35, 3,  43, 11,
    51, 19, 59, 27, 34, 2,  42, 10, 50, 18, 58, 26, 33, 1,  41, 9,  49, 17, 57, 25};
constexpr Table48 kE = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                        12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                        22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr std::array<std::uint8_t, 32> kP = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23,
                                             26, 5, 18, 31, 10, 2,  8,  24, 14, 32, 27,
                                             3,  9, 19, 13, 30, 6,  22, 11, 4,  25};
constexpr std::array<std::uint8_t, 56> kPC1 = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr Table48 kPC2Standard = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                  26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                  51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// Cumulative left rotation of C and D after each iteration.
constexpr std::array<std::uint8_t, 16> kRotation = {1,  2,  4,  6,  8,  10, 12, 14,
                                                    15, 17, 19, 21, 23, 25, 27, 28};
constexpr std::uint8_t kSbox[8][4][16] = {{{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
                                           {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
                                           {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
                                           {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
                                          {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
                                           {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
                                           {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
                                           {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
                                          {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
                                           {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
                                           {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
                                           {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
                                          {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
                                           {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
                                           {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
                                           {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
                                          {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
                                           {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
                                           {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
                                           {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
                                          {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
                                           {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
                                           {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
                                           {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
                                          {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
                                           {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
                                           {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
                                           {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
                                          {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
                                           {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
                                           {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
                                           {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

constexpr auto MakeSboxOutputBits() {
  std::array<std::array<std::array<std::uint8_t, 64>, 8>, 4> out{};
  for (int t = 0; t < 4; ++t) {
    for (int s = 0; s < 8; ++s) {
      for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 16; ++column) {
          const int value = kSbox[s][row][column];
          out[t][s][16 * row + column] = static_cast<std::uint8_t>((value >> (3 - t)) & 1);
        }
      }
    }
  }
  return out;
}

constexpr auto MakeSubkeySelection() {
  std::array<Table48, 16> out{};
  for (int i = 0; i < 16; ++i) {
    const int r = kRotation[i];
    for (int j = 0; j < 48; ++j) {
      const int q = kPC2Standard[j];
      out[i][j] = static_cast<std::uint8_t>(q <= 28 ? ((q - 1 + r) % 28) + 1
                                                    : 28 + ((q - 29 + r) % 28) + 1);
    }
  }
  return out;
}

// Where P carries each S-box output bit: pre-P position q (0-based) lands at kPTarget[q].
constexpr auto MakePTarget() {
  std::array<std::uint8_t, 32> out{};
  for (int i = 0; i < 32; ++i) out[kP[i] - 1] = static_cast<std::uint8_t>(i);
  return out;
}
constexpr auto kPTarget = MakePTarget();

// Unit storage: one bit per byte, so every permutation is a plain byte selection.
struct Registers {
  std::uint8_t subkeys[16][48];
  std::uint8_t cd[56];
  std::uint8_t l[32];
  std::uint8_t r[32];
  std::uint8_t next_r[32];
};
thread_local Registers g_reg{};

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

namespace tables {
constexpr std::array<std::array<std::array<std::uint8_t, 64>, 8>, 4> kSboxOutputBitsValue =
    MakeSboxOutputBits();
constexpr std::array<Table48, 16> kSubkeySelectionValue = MakeSubkeySelection();
const std::array<std::array<std::array<std::uint8_t, 64>, 8>, 4> kSboxOutputBits =
    kSboxOutputBitsValue;
const std::array<Table48, 16> kSubkeySelection = kSubkeySelectionValue;
const Table48 kPC2 = kPC2Standard;
static_assert(kSubkeySelectionValue[15] == kPC2Standard, "a full turn leaves PC-2 unchanged");
}  // namespace tables

DesKey FoldKeyText(std::string_view key_text) {
  DesKey key{};
  for (std::size_t i = 0; i < key_text.size(); ++i) {
    const std::size_t p = i + 1;
    key[p % 8] = static_cast<std::uint8_t>(key[p % 8] + static_cast<std::uint8_t>(key_text[i]));
  }
  return key;
}

void BuildSubkeys(const DesKey& key, std::uint8_t direction) {
  for (int i = 0; i < 56; ++i) {
    const int bit = kPC1[i] - 1;
    g_reg.cd[i] = static_cast<std::uint8_t>((key[bit / 8] >> (7 - bit % 8)) & 1);
  }
  for (int i = 0; i < 16; ++i) {
    const int place = direction != 0 ? i : 15 - i;
    for (int j = 0; j < 48; ++j) {
      g_reg.subkeys[place][j] = g_reg.cd[tables::kSubkeySelectionValue[i][j] - 1];
    }
  }
}

DesBlock EncipherBlock(const DesBlock& block) {
  std::uint8_t in[64];
  for (int i = 0; i < 64; ++i) in[i] = static_cast<std::uint8_t>((block[i / 8] >> (7 - i % 8)) & 1);
  for (int i = 0; i < 32; ++i) {
    g_reg.l[i] = in[kIP[i] - 1];
    g_reg.r[i] = in[kIP[i + 32] - 1];
  }
  for (int round = 0; round < 16; ++round) {
    const std::uint8_t* k = g_reg.subkeys[round];
    for (int s = 0; s < 8; ++s) {
      const int b = 6 * s;
      auto x = [&](int n) { return g_reg.r[kE[b + n] - 1] ^ k[b + n]; };
      const int index = 32 * x(0) + 16 * x(5) + 8 * x(1) + 4 * x(2) + 2 * x(3) + x(4);
      for (int t = 0; t < 4; ++t) {
        const int target = kPTarget[4 * s + t];
        g_reg.next_r[target] =
            static_cast<std::uint8_t>(tables::kSboxOutputBitsValue[t][s][index] ^ g_reg.l[target]);
      }
    }
    for (int i = 0; i < 32; ++i) {
      g_reg.l[i] = g_reg.r[i];
      g_reg.r[i] = g_reg.next_r[i];
    }
  }
  std::uint8_t pre_output[64];
  for (int i = 0; i < 32; ++i) {
    pre_output[i] = g_reg.r[i];
    pre_output[i + 32] = g_reg.l[i];
  }
  DesBlock out{};
  for (int i = 0; i < 64; ++i) {
    out[i / 8] =
        static_cast<std::uint8_t>(out[i / 8] | (pre_output[kIPInverse[i] - 1] << (7 - i % 8)));
  }
  return out;
}

std::string EncipherToHex(std::string_view input, std::string_view key_text) {
  std::string result;
  BuildSubkeys(FoldKeyText(key_text), 1);
  const std::size_t n = input.size();
  const std::size_t blocks = n == 0 ? 1 : (n + 7) / 8;
  result.reserve(16 * blocks);
  for (std::size_t b = 0; b < blocks; ++b) {
    DesBlock buffer{};
    const std::size_t start = 8 * b;
    for (std::size_t i = start; i < n && i < start + 8; ++i) {
      buffer[i - start] = static_cast<std::uint8_t>(input[i]);
    }
    for (const std::uint8_t byte : EncipherBlock(buffer)) {
      result.push_back(kHexDigits[byte >> 4]);
      result.push_back(kHexDigits[byte & 0x0F]);
    }
  }
  return result;
}

}  // namespace crypto
