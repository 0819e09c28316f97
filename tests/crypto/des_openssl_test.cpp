// Cross-check against an independent implementation: OpenSSL's libcrypto DES-ECB.
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <cstring>
#include <random>

#include "crypto/Unit_DESCrypt.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // the legacy DES API is the oracle

namespace {

TEST(DesOpenSslTest, RandomKeysAndBlocksAgree) {
  std::mt19937_64 rng(20261216);
  for (int i = 0; i < 20000; ++i) {
    crypto::DesKey key;
    crypto::DesBlock block;
    for (auto& b : key) b = static_cast<std::uint8_t>(rng());
    for (auto& b : block) b = static_cast<std::uint8_t>(rng());

    crypto::BuildSubkeys(key, 1);
    const crypto::DesBlock ours = crypto::EncipherBlock(block);

    DES_cblock ossl_key;
    std::memcpy(ossl_key, key.data(), 8);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&ossl_key, &schedule);
    DES_cblock in, out;
    std::memcpy(in, block.data(), 8);
    DES_ecb_encrypt(&in, &out, &schedule, DES_ENCRYPT);

    ASSERT_EQ(0, std::memcmp(ours.data(), out, 8)) << "case " << i;
  }
}

TEST(DesOpenSslTest, HexTextOfPrefixesAgrees) {
  // The folded one-byte key and zero-filled prefix block, as the lookup enciphers them.
  for (int c = 0; c < 256; c += 17) {
    const std::string key_text(1, static_cast<char>(c));
    DES_cblock ossl_key = {0, static_cast<unsigned char>(c), 0, 0, 0, 0, 0, 0};
    DES_key_schedule schedule;
    DES_set_key_unchecked(&ossl_key, &schedule);
    for (int prefix = 1300000; prefix < 2000000; prefix += 99991) {
      const std::string digits = std::to_string(prefix);
      DES_cblock in = {0}, out;
      std::memcpy(in, digits.data(), 7);
      DES_ecb_encrypt(&in, &out, &schedule, DES_ENCRYPT);
      char expected[17];
      for (int i = 0; i < 8; ++i) std::snprintf(expected + 2 * i, 3, "%02X", out[i]);
      EXPECT_EQ(crypto::EncipherToHex(digits, key_text), expected) << digits << " key " << c;
    }
  }
}

}  // namespace
