// The C API of libkelmora.so, called as another language would call it: through the shared
// library and the C header only.
#include "lookup/kelmora.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tools/lookup/record_writer.h"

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

  // An unknown prefix in a segment allotted to 联通: the carrier is the fields' alone, since
  // kelmora_answer promised "" for every unknown.
  ASSERT_EQ(kelmora_lookup(handle_, "19600201234", static_cast<size_t>(-1), &a), KELMORA_UNKNOWN);
  EXPECT_STREQ(a.reason, "");
  EXPECT_STREQ(a.number, "19600201234");
  EXPECT_STREQ(a.province, "");
  EXPECT_STREQ(a.corp, "");

  // The other kinds stay invalid here, each with a reason saying what it is.
  for (const auto& [text, why] :
       {std::pair{"010-12345678转8001", "not a mobile number: a landline"},
        std::pair{"10086", "not a mobile number: a service number"},
        std::pair{"0378-1234567", "not a mobile number: a landline"},  // no remark leaks in
        std::pair{"12000000000", "no mobile segment 120"},
        std::pair{"+852 2123 4567", "country code other than 86"}}) {
    ASSERT_EQ(kelmora_lookup(handle_, text, static_cast<size_t>(-1), &a), KELMORA_INVALID);
    EXPECT_STREQ(a.reason, why);
    EXPECT_STREQ(a.number, "");
    EXPECT_STREQ(a.province, "");
    EXPECT_STREQ(a.area_code, "");
  }

  // A NUL inside the given length is a character like any other, and refused.
  ASSERT_EQ(kelmora_lookup(handle_,
                           "1380013\0"
                           "8000",
                           12, &a),
            KELMORA_INVALID);
  EXPECT_STREQ(a.reason,
               "holds a character other than digits, spaces, hyphens, brackets and an extension "
               "mark");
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

// kelmora_prefetch is a hint: any pointer or size is taken, it reads no further than the text's
// NUL or its first seven bytes (a short buffer without a NUL after it shows under ASan), and
// the answers after it are the same.
TEST_F(KelmoraApiTest, PrefetchTakesAnyTextAndChangesNoAnswer) {
  kelmora_prefetch(nullptr, "13800138000", 11);
  kelmora_prefetch(handle_, nullptr, 11);
  const char short_text[3] = {'1', '3', '\0'};
  kelmora_prefetch(handle_, short_text, static_cast<size_t>(-1));
  const std::vector<char> seven = {'1', '3', '8', '0', '0', '1', '3'};  // no NUL
  kelmora_prefetch(handle_, seven.data(), seven.size());
  kelmora_prefetch(handle_, "0755-12345678", static_cast<size_t>(-1));
  kelmora_prefetch(handle_, "\xff\xfe", 2);
  kelmora_fields f;
  EXPECT_EQ(kelmora_lookup_fields(handle_, "13800138000", static_cast<size_t>(-1), &f),
            KELMORA_FOUND);
  EXPECT_STREQ(f.value[6], "北京");
}

// The named fields are kelmora-lookup's added columns, in its order, so that a binding built
// on them and the command line name every column alike.
TEST(KelmoraFieldsTest, NamesAreTheCommandLinesColumns) {
  std::vector<std::string> names;
  for (size_t i = 0; i < kelmora_field_count(); ++i) names.emplace_back(kelmora_field_name(i));
  const std::vector<std::string> columns(lookup::cli::kAddedColumns.begin(),
                                         lookup::cli::kAddedColumns.end());
  EXPECT_EQ(names, columns);
  EXPECT_LE(kelmora_field_count(), static_cast<size_t>(KELMORA_FIELDS_MAX));
  EXPECT_EQ(kelmora_field_name(kelmora_field_count()), nullptr);
  EXPECT_EQ(kelmora_field_name(static_cast<size_t>(-1)), nullptr);
}

TEST_F(KelmoraApiTest, FieldsAreTheAnswersColumns) {
  struct Case {
    const char* text;
    int status;
    std::map<std::string, std::string> values;  // fields not named here are ""
  };
  const Case cases[] = {
      {"+86 189-1234-5678",
       KELMORA_FOUND,
       {{"status", "found"},
        {"number", "18912345678"},
        {"carrier", "电信"},
        {"card_type", "天翼"},
        {"province", "江苏"},
        {"city", "常州"},
        {"postal_code", "213000"},
        {"area_code", "0519"},
        {"kind", "mobile"},
        {"source", "data"}}},
      {"16000001234",
       KELMORA_UNKNOWN,
       {{"status", "unknown"},
        {"reason", "prefix not in the data"},
        {"number", "16000001234"},
        {"kind", "mobile"},
        {"source", "data"}}},
      {"19600201234",
       KELMORA_UNKNOWN,
       {{"status", "unknown"},
        {"reason", "prefix not in the data"},
        {"number", "19600201234"},
        {"carrier", "联通"},
        {"kind", "mobile"},
        {"source", "data"}}},
      {"(0851) 1234 5678 转 8001",
       KELMORA_FOUND,
       {{"status", "found"},
        {"number", "085112345678"},
        {"province", "贵州"},
        {"city", "贵阳、遵义、安顺"},
        {"area_code", "0851"},
        {"kind", "fixed_line"},
        {"extension", "8001"},
        {"source", "data"}}},
      // A retired area code: found, the remark in `reason`.
      {"0378 123 4567",
       KELMORA_FOUND,
       {{"status", "found"},
        {"reason", "area code 0378 retired 2013-10-26; now 0371"},
        {"number", "03781234567"},
        {"province", "河南"},
        {"city", "开封"},
        {"postal_code", "475000"},
        {"area_code", "0371"},
        {"kind", "fixed_line"},
        {"source", "data"}}},
      {"12000000000",
       KELMORA_INVALID,
       {{"status", "invalid"}, {"reason", "no mobile segment 120"}}},
      {"10086",
       KELMORA_FOUND,
       {{"status", "found"},
        {"number", "10086"},
        {"carrier", "移动"},
        {"kind", "carrier_service"},
        {"name", "中国移动客服"},
        {"source", "data"}}},
      {"+852 2123 4567",
       KELMORA_FOUND,
       {{"status", "found"},
        {"number", "+85221234567"},
        {"kind", "international"},
        {"country_code", "852"},
        {"country", "香港"},
        {"source", "data"}}},
      {"10690123456789012345",
       KELMORA_FOUND,
       {{"status", "found"},
        {"number", "10690123456789012345"},
        {"kind", "sms_port"},
        {"source", "data"}}},
      {"1380013800", KELMORA_INVALID, {{"status", "invalid"}, {"reason", "fewer than 11 digits"}}},
      {"", KELMORA_INVALID, {{"status", "invalid"}, {"reason", "no digits"}}},
  };
  kelmora_fields f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Stale values of an earlier answer must not survive into this one.
    ASSERT_EQ(kelmora_lookup_fields(handle_, "13800138000", static_cast<size_t>(-1), &f),
              KELMORA_FOUND);
    ASSERT_EQ(kelmora_lookup_fields(handle_, c.text, static_cast<size_t>(-1), &f), c.status);
    EXPECT_EQ(f.status, c.status);
    for (size_t i = 0; i < kelmora_field_count(); ++i) {
      const auto it = c.values.find(kelmora_field_name(i));
      ASSERT_NE(f.value[i], nullptr);
      EXPECT_EQ(std::string(f.value[i]), it == c.values.end() ? "" : it->second)
          << kelmora_field_name(i);
    }
    for (size_t i = kelmora_field_count(); i < KELMORA_FIELDS_MAX; ++i) {
      ASSERT_NE(f.value[i], nullptr);
      EXPECT_STREQ(f.value[i], "");
    }
  }
}

// The fields and kelmora_answer are two views of one answer: every prefix of a range agrees.
TEST_F(KelmoraApiTest, FieldsAgreeWithTheAnswerStruct) {
  kelmora_fields f;
  kelmora_answer a;
  char text[12];
  for (int n = 1300000; n < 1999999; n += 997) {
    std::snprintf(text, sizeof text, "%d0000", n);
    const int status = kelmora_lookup(handle_, text, static_cast<size_t>(-1), &a);
    ASSERT_EQ(kelmora_lookup_fields(handle_, text, static_cast<size_t>(-1), &f), status) << text;
    EXPECT_STREQ(f.value[0], kelmora_status_name(status));
    EXPECT_STREQ(f.value[2], a.number);
    if (status == KELMORA_FOUND) {
      EXPECT_STREQ(f.value[3], a.corp);  // an unknown's carrier is the fields' alone
    }
    EXPECT_STREQ(f.value[4], a.card_type);
    EXPECT_STREQ(f.value[5], a.province);
    EXPECT_STREQ(f.value[6], a.city);
    EXPECT_STREQ(f.value[7], a.postal_code);
    EXPECT_STREQ(f.value[8], a.area_code);
  }
}

TEST_F(KelmoraApiTest, FieldsRefuseNullPointersWithoutTouchingTheAnswer) {
  kelmora_fields f;
  std::memset(&f, 0x5A, sizeof f);
  EXPECT_EQ(kelmora_lookup_fields(nullptr, "13800138000", 11, &f), KELMORA_ERROR);
  EXPECT_EQ(kelmora_lookup_fields(handle_, nullptr, 11, &f), KELMORA_ERROR);
  EXPECT_EQ(kelmora_lookup_fields(handle_, "13800138000", 11, nullptr), KELMORA_ERROR);
  EXPECT_EQ(f.status, 0x5A5A5A5A);
}

// A field's value by its name.
std::string Field(const kelmora_fields& f, std::string_view name) {
  for (size_t i = 0; i < kelmora_field_count(); ++i) {
    if (name == kelmora_field_name(i)) return f.value[i];
  }
  return "(no field " + std::string(name) + ")";
}

class KelmoraCorrectionsTest : public KelmoraApiTest {
 protected:
  KelmoraCorrectionsTest()
      : dir_(std::filesystem::temp_directory_path() /
             ("kelmora_api_test_" +
              std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::create_directories(dir_);
  }
  ~KelmoraCorrectionsTest() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, std::string_view text) {
    const std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  std::filesystem::path dir_;
};

TEST_F(KelmoraCorrectionsTest, LoadedFileChangesTheAnswersOfThisHandle) {
  const std::string path = Write("fix.csv",
                                 "prefix,province,city,carrier\n"
                                 "1380013,广东,深圳,\n"
                                 "1610000,北京,北京,广电\n");
  char error[256] = "untouched";
  ASSERT_EQ(kelmora_load_corrections(handle_, path.c_str(), error, sizeof error), 2) << error;
  EXPECT_STREQ(error, "");

  kelmora_fields f;
  struct Case {
    const char* text;
    int status;
    std::map<std::string, std::string> values;
  };
  const Case cases[] = {
      {"+86 138 0013 8000",
       KELMORA_FOUND,
       {{"carrier", "移动"},
        {"province", "广东"},
        {"city", "深圳"},
        {"postal_code", "518000"},
        {"area_code", "0755"},
        {"source", "correction"}}},
      {"16100001234",
       KELMORA_FOUND,
       {{"carrier", "广电"}, {"province", "北京"}, {"city", "北京"}, {"source", "correction"}}},
      {"13900000000", KELMORA_FOUND, {{"city", "乌鲁木齐"}, {"source", "data"}}},
      {"010-12345678", KELMORA_FOUND, {{"kind", "fixed_line"}, {"source", "data"}}},
      {"138", KELMORA_INVALID, {{"source", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(kelmora_lookup_fields(handle_, c.text, static_cast<size_t>(-1), &f), c.status);
    for (const auto& [name, value] : c.values) EXPECT_EQ(Field(f, name), value) << name;
  }
  kelmora_answer a;
  ASSERT_EQ(kelmora_lookup(handle_, "16100001234", static_cast<size_t>(-1), &a), KELMORA_FOUND);
  EXPECT_STREQ(a.corp, "广电");
  EXPECT_STREQ(a.city, "北京");

  // Another handle has the data alone.
  kelmora* other = kelmora_open();
  ASSERT_EQ(kelmora_lookup_fields(other, "13800138000", static_cast<size_t>(-1), &f),
            KELMORA_FOUND);
  EXPECT_EQ(Field(f, "city"), "北京");
  EXPECT_EQ(Field(f, "source"), "data");
  kelmora_close(other);

  // NULL drops the corrections.
  EXPECT_EQ(kelmora_load_corrections(handle_, nullptr, nullptr, 0), 0);
  ASSERT_EQ(kelmora_lookup_fields(handle_, "16100001234", static_cast<size_t>(-1), &f),
            KELMORA_UNKNOWN);
  EXPECT_EQ(Field(f, "source"), "data");
}

TEST_F(KelmoraCorrectionsTest, FaultyFileIsNamedAndTheOldCorrectionsStay) {
  const std::string good = Write("good.csv", "prefix,city\n1380013,天津\n");
  ASSERT_EQ(kelmora_load_corrections(handle_, good.c_str(), nullptr, 0), 1);
  const std::string bad = Write("bad.csv", "prefix,city\n1380013,天津\n1390000,北京,x\n");
  const std::string message = bad + ":3: a row of 3 cells under a header of 2";

  char error[512];
  EXPECT_EQ(kelmora_load_corrections(handle_, bad.c_str(), error, sizeof error), KELMORA_ERROR);
  EXPECT_EQ(std::string(error), message);
  // A short buffer gets the message's start, NUL-terminated; none at all is allowed too.
  char short_error[8];
  EXPECT_EQ(kelmora_load_corrections(handle_, bad.c_str(), short_error, sizeof short_error),
            KELMORA_ERROR);
  EXPECT_EQ(std::string(short_error), message.substr(0, 7));
  EXPECT_EQ(kelmora_load_corrections(handle_, bad.c_str(), nullptr, 0), KELMORA_ERROR);
  const std::string missing = (dir_ / "missing.csv").string();
  EXPECT_EQ(kelmora_load_corrections(handle_, missing.c_str(), error, sizeof error), KELMORA_ERROR);
  EXPECT_EQ(std::string(error).rfind(missing + ": ", 0), 0u) << error;

  kelmora_fields f;
  ASSERT_EQ(kelmora_lookup_fields(handle_, "13800138000", static_cast<size_t>(-1), &f),
            KELMORA_FOUND);
  EXPECT_EQ(Field(f, "city"), "天津");
  EXPECT_EQ(Field(f, "source"), "correction");

  EXPECT_EQ(kelmora_load_corrections(nullptr, good.c_str(), error, sizeof error), KELMORA_ERROR);
  EXPECT_STREQ(error, "no handle");
}

// A cut message never ends inside a character: bindings decode it as UTF-8.
TEST_F(KelmoraCorrectionsTest, CutMessageEndsOnACharacter) {
  const std::string bad = Write("bad.csv", "prefix,province\n1380013,北平\n");
  const std::string message = bad + ":2: province '北平' is not one of the data's";
  const size_t quote = message.find('\'');
  char error[256];
  // Room for the quote and one byte of 北 (3 bytes in UTF-8).
  ASSERT_EQ(kelmora_load_corrections(handle_, bad.c_str(), error, quote + 3), KELMORA_ERROR);
  EXPECT_EQ(std::string(error), message.substr(0, quote + 1));
}

TEST(KelmoraApiNamesTest, DataVersionAndSource) {
  EXPECT_STREQ(kelmora_data_version(), "2025-02-01");
  EXPECT_NE(std::string(kelmora_data_source()).find("phone2region data version 20250201"),
            std::string::npos);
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
