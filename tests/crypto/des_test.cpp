#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "build_settings.h"
#include "crypto/Unit_DESCrypt.h"
#include "crypto/des_tables.h"
#include "sp800_17_vectors.h"

namespace {

using crypto::DesBlock;
using crypto::DesKey;

std::array<std::uint8_t, 8> FromHex(std::string_view hex) {
  std::array<std::uint8_t, 8> out{};
  for (std::size_t i = 0; i < 8; ++i) {
    out[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return out;
}

std::string ToHex(const DesBlock& block) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const std::uint8_t b : block) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Known answers take their 8 key bytes as the key, without folding.
std::string EncipherHexBlock(std::string_view key, std::string_view plain) {
  crypto::BuildSubkeys(FromHex(key), 1);
  return ToHex(crypto::EncipherBlock(FromHex(plain)));
}

struct VectorTable {
  const char* name;
  std::span<const des_vectors::DesCase> cases;
};

TEST(DesKnownAnswerTest, MatchesNistSp800_17Tables) {
  const VectorTable tables[] = {
      {"B.1 variable plaintext", des_vectors::kVariablePlaintext},
      {"B.2 variable key", des_vectors::kVariableKey},
      {"B.3 permutation operation", des_vectors::kPermutationOperation},
      {"B.4 substitution table", des_vectors::kSubstitutionTable},
  };
  for (const VectorTable& table : tables) {
    for (std::size_t i = 0; i < table.cases.size(); ++i) {
      const des_vectors::DesCase& c = table.cases[i];
      SCOPED_TRACE(std::string(table.name) + " #" + std::to_string(i));
      EXPECT_EQ(EncipherHexBlock(c.key, c.plain), c.cipher);
    }
  }
}

TEST(DesKnownAnswerTest, MatchesClassicWorkedExamples) {
  const des_vectors::DesCase cases[] = {
      {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},  // FIPS 81 ECB example
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},  // textbook worked example
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(EncipherHexBlock(c.key, c.plain), c.cipher);
  }
}

TEST(DesTablesTest, SelectionTableRowSixteenIsPc2) {
  EXPECT_EQ(crypto::tables::kSubkeySelection[15], crypto::tables::kPC2);
}

TEST(DesTablesTest, SelectionRowsStayInsideTheirHalf) {
  // The rotations act on C and D separately, so a bit of C never selects from D.
  for (std::size_t i = 0; i < 16; ++i) {
    for (std::size_t j = 0; j < 48; ++j) {
      const int q = crypto::tables::kPC2[j];
      const int entry = crypto::tables::kSubkeySelection[i][j];
      EXPECT_EQ(q <= 28, entry <= 28) << "row " << i << " bit " << j;
      EXPECT_GE(entry, 1);
      EXPECT_LE(entry, 56);
    }
    const auto& row = crypto::tables::kSubkeySelection[i];
    EXPECT_EQ(std::set<int>(row.begin(), row.end()).size(), 48u) << "row " << i;
  }
}

TEST(DesTablesTest, EachSboxRowIsAPermutationOfItsOutputs) {
  // Reassemble each S-box value from its four output-bit tables.
  for (int s = 0; s < 8; ++s) {
    for (int row = 0; row < 4; ++row) {
      std::set<int> values;
      for (int column = 0; column < 16; ++column) {
        int value = 0;
        for (int t = 0; t < 4; ++t) {
          const int bit = crypto::tables::kSboxOutputBits[t][s][16 * row + column];
          ASSERT_TRUE(bit == 0 || bit == 1);
          value = 2 * value + bit;
        }
        values.insert(value);
      }
      EXPECT_EQ(values.size(), 16u) << "box " << s + 1 << " row " << row;
    }
  }
}

TEST(FoldKeyTextTest, AddsEachByteOntoItsPlace) {
  struct Case {
    std::string_view key_text;
    DesKey key;
  };
  const Case cases[] = {
      {"", {0, 0, 0, 0, 0, 0, 0, 0}},
      {"k", {0, 'k', 0, 0, 0, 0, 0, 0}},
      {"ABCDEFGH", {'H', 'A', 'B', 'C', 'D', 'E', 'F', 'G'}},
      // The ninth byte lands on byte 1 again, on top of the first.
      {"ABCDEFGHI", {'H', 'A' + 'I', 'B', 'C', 'D', 'E', 'F', 'G'}},
      // Sums wrap modulo 256.
      {std::string_view("\xFF\x00\x00\x00\x00\x00\x00\x00\x02", 9), {0, 1, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.key_text)));
    EXPECT_EQ(crypto::FoldKeyText(c.key_text), c.key);
  }
}

TEST(EncipherToHexTest, BlockCountAndZeroFill) {
  struct Case {
    std::string_view input;
    std::size_t length;
  };
  const Case cases[] = {
      {"", 16},
      {"1", 16},
      {"1380013", 16},
      {"13800138", 16},
      {"138001380", 32},
      {"1380013800138001", 32},
      {"13800138001380013", 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    const std::string hex = crypto::EncipherToHex(c.input, "k");
    EXPECT_EQ(hex.size(), c.length);
    EXPECT_TRUE(std::all_of(hex.begin(), hex.end(), [](char ch) {
      return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F');
    })) << hex;
  }
}

TEST(EncipherToHexTest, EmptyInputIsTheBlockOfZeros) {
  crypto::BuildSubkeys(crypto::FoldKeyText("k"), 1);
  EXPECT_EQ(crypto::EncipherToHex("", "k"), ToHex(crypto::EncipherBlock(DesBlock{})));
}

TEST(EncipherToHexTest, ShortInputEqualsItsZeroExtension) {
  using namespace std::string_view_literals;
  EXPECT_EQ(crypto::EncipherToHex("1380013", "k"), crypto::EncipherToHex("1380013\0"sv, "k"));
  EXPECT_EQ(crypto::EncipherToHex("A", "k"), crypto::EncipherToHex("A\0\0\0\0\0\0\0"sv, "k"));
  EXPECT_NE(crypto::EncipherToHex("1380013", "k"), crypto::EncipherToHex("1380013\0\0"sv, "k"))
      << "a ninth byte opens a second block";
}

TEST(EncipherToHexTest, NinthByteIsItsOwnZeroFilledBlock) {
  const std::string nine = crypto::EncipherToHex("123456789", "k");
  EXPECT_EQ(nine.substr(0, 16), crypto::EncipherToHex("12345678", "k"));
  EXPECT_EQ(nine.substr(16), crypto::EncipherToHex("9", "k"));
}

TEST(EncipherToHexTest, EqualAlignedBlocksGiveEqualGroups) {
  const std::string hex = crypto::EncipherToHex("ABCDEFGHxxxxxxxxABCDEFGH", "k");
  EXPECT_EQ(hex.substr(0, 16), hex.substr(32, 16));
  EXPECT_NE(hex.substr(0, 16), hex.substr(16, 16));
}

TEST(EncipherToHexTest, MatchesTheBlockFunctionUnderTheFoldedKey) {
  // The one-character key text c gives the key 00 c 00 00 00 00 00 00.
  crypto::BuildSubkeys(DesKey{0, 'k', 0, 0, 0, 0, 0, 0}, 1);
  const std::string expected =
      ToHex(crypto::EncipherBlock(DesBlock{'1', '3', '8', '0', '0', '1', '3', 0}));
  EXPECT_EQ(crypto::EncipherToHex("1380013", "k"), expected);
}

TEST(EncipherToHexTest, ParityBitsOfTheKeyAreIgnored) {
  // 'k' = 0x6B and 'j' = 0x6A differ only in the lowest (parity) bit of key byte 1.
  EXPECT_EQ(crypto::EncipherToHex("1380013", "k"), crypto::EncipherToHex("1380013", "j"));
  EXPECT_EQ(crypto::EncipherToHex("1380013", "\x01"), crypto::EncipherToHex("1380013", ""));
  EXPECT_NE(crypto::EncipherToHex("1380013", "k"), crypto::EncipherToHex("1380013", "l"));
}

TEST(EncipherToHexTest, DigitsAreUpperCaseWithLeadingZeros) {
  // Under the all-zero key, plaintext 00..00 gives 8CA64DE9C1B123A7 (published known answer).
  EXPECT_EQ(crypto::EncipherToHex("", ""), "8CA64DE9C1B123A7");
  // A result byte below 16 keeps its leading zero: find one among prefixes and check the form.
  bool saw_small_byte = false;
  for (int p = 1300000; p < 1300100 && !saw_small_byte; ++p) {
    const std::string hex = crypto::EncipherToHex(std::to_string(p), "k");
    for (std::size_t i = 0; i < hex.size(); i += 2) saw_small_byte |= hex[i] == '0';
  }
  EXPECT_TRUE(saw_small_byte);
}

TEST(EncipherToHexTest, EveryElevenDigitNumberPrefixGivesSixteenDigits) {
  for (const char* number : {"13800138000", "19212345678", "17001234567", "00000000000"}) {
    EXPECT_EQ(crypto::EncipherToHex(std::string_view(number, 7), build_settings::kKeyText).size(),
              16u)
        << number;
  }
}

TEST(BuildSubkeysTest, ZeroDirectionStoresTheReverseOrder) {
  // Enciphering under reversed subkeys deciphers: E_k then "E with reversed keys" is identity.
  const DesKey key = FromHex("133457799BBCDFF1");
  crypto::BuildSubkeys(key, 1);
  const DesBlock cipher = crypto::EncipherBlock(FromHex("0123456789ABCDEF"));
  crypto::BuildSubkeys(key, 0);
  EXPECT_EQ(ToHex(crypto::EncipherBlock(cipher)), "0123456789ABCDEF");
  crypto::BuildSubkeys(key, 7);  // any non-zero flag is the enciphering order
  EXPECT_EQ(ToHex(crypto::EncipherBlock(FromHex("0123456789ABCDEF"))), "85E813540F0AB405");
}

TEST(BuildSettingsTest, KeyTextIsOneByte) {
  EXPECT_EQ(std::string_view(build_settings::kKeyText).size(), 1u);
  EXPECT_EQ(build_settings::kKeyTextLength, 1u);
}

}  // namespace
