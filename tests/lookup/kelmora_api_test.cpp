// The C API of libkelmora.so, called as another language would call it: through the shared
// library and the C header only.
#include "lookup/kelmora.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

extern "C" int kelmora_header_compiles_as_c(void);  // kelmora_header_check.c

namespace {

class KelmoraApiTest : public ::testing::Test {
 protected:
  KelmoraApiTest() : handle_(kelmora_open()) {}
  ~KelmoraApiTest() override { kelmora_close(handle_); }
  kelmora* handle_;
};

TEST_F(KelmoraApiTest, FoundNumberFillsEveryField) {
  ASSERT_NE(handle_, nullptr);
  kelmora_answer a;
  std::memset(&a, 0x5A, sizeof a);
  ASSERT_EQ(kelmora_lookup(handle_, "+86 189-1234-5678", static_cast<size_t>(-1), &a),
            KELMORA_FOUND);
  EXPECT_EQ(a.status, KELMORA_FOUND);
  EXPECT_STREQ(a.reason, "");
  EXPECT_STREQ(a.number, "18912345678");
  EXPECT_STREQ(a.corp, "电信");
  EXPECT_STREQ(a.card_type, "天翼");
  EXPECT_STREQ(a.province, "江苏");
  EXPECT_STREQ(a.city, "常州");
  EXPECT_EQ(a.city_codes_found, 1);
  EXPECT_STREQ(a.postal_code, "213000");
  EXPECT_STREQ(a.area_code, "0519");
}

TEST_F(KelmoraApiTest, InvalidAndUnknownLeaveNoStaleFields) {
  kelmora_answer a;
  ASSERT_EQ(kelmora_lookup(handle_, "13800138000", 11, &a), KELMORA_FOUND);
  // The length counts, not a NUL: "138001380001" cut to ten digits is too short.
  ASSERT_EQ(kelmora_lookup(handle_, "138001380001", 10, &a), KELMORA_INVALID);
  EXPECT_STREQ(a.reason, "fewer than 11 digits");
  EXPECT_STREQ(a.number, "");
  EXPECT_STREQ(a.city, "");
  EXPECT_STREQ(a.postal_code, "");
  EXPECT_EQ(a.city_codes_found, 0);

  ASSERT_EQ(kelmora_lookup(handle_, "12000000000", static_cast<size_t>(-1), &a), KELMORA_UNKNOWN);
  EXPECT_STREQ(a.reason, "");
  EXPECT_STREQ(a.number, "12000000000");
  EXPECT_STREQ(a.province, "");
  EXPECT_STREQ(a.corp, "");

  // A NUL inside the given length is a character like any other, and refused.
  ASSERT_EQ(kelmora_lookup(handle_,
                           "1380013\0"
                           "8000",
                           12, &a),
            KELMORA_INVALID);
  EXPECT_STREQ(a.reason, "holds a character other than digits, spaces and hyphens");
}

TEST_F(KelmoraApiTest, NullPointersAreRefusedWithoutTouchingTheAnswer) {
  kelmora_answer a;
  std::memset(&a, 0x5A, sizeof a);
  EXPECT_EQ(kelmora_lookup(nullptr, "13800138000", 11, &a), KELMORA_ERROR);
  EXPECT_EQ(kelmora_lookup(handle_, nullptr, 11, &a), KELMORA_ERROR);
  EXPECT_EQ(kelmora_lookup(handle_, "13800138000", 11, nullptr), KELMORA_ERROR);
  EXPECT_EQ(a.status, 0x5A5A5A5A);
  kelmora_close(nullptr);
}

TEST(KelmoraApiNamesTest, StatusNamesAndVersion) {
  EXPECT_STREQ(kelmora_status_name(KELMORA_FOUND), "found");
  EXPECT_STREQ(kelmora_status_name(KELMORA_INVALID), "invalid");
  EXPECT_STREQ(kelmora_status_name(KELMORA_UNKNOWN), "unknown");
  EXPECT_STREQ(kelmora_status_name(KELMORA_ERROR), "error");
  EXPECT_STREQ(kelmora_status_name(42), "error");
  EXPECT_STREQ(kelmora_version(), KELMORA_TEST_VERSION);
  EXPECT_EQ(kelmora_header_compiles_as_c(), KELMORA_UNKNOWN);
}

}  // namespace
