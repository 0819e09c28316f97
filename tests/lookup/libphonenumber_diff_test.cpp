// The directory against libphonenumber (Debian libphonenumber-dev, the release the numbering
// plan was read from): every area code and every short number it knows, and a sample of each
// other kind. Kinds and places must agree except for the differences listed below, each with
// its reason; a difference that is not listed fails, and so does a listed one that no longer
// occurs, so the list stays the truth.
#include <gtest/gtest.h>
#include <phonenumbers/geocoding/phonenumber_offline_geocoder.h>
#include <phonenumbers/phonenumberutil.h>
#include <phonenumbers/shortnumberinfo.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lookup/directory.h"

namespace lookup {
namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberOfflineGeocoder;
using i18n::phonenumbers::PhoneNumberUtil;
using i18n::phonenumbers::ShortNumberInfo;

// Area codes where the two disagree, and why.
const std::map<std::string, std::string> kAreaCodeDifferences = {
    // (Codes retired when their cities joined a neighbour's, 0378 开封 and the others, agree:
    // both give the place the code had.)
    {"0978", "no city of ours dials it; libphonenumber names no place for it either"},
    // Places named differently.
    {"0710", "libphonenumber keeps the former name 襄樊; the city is 襄阳 since 2010"},
    {"0908", "克州 is our short form of 克孜勒苏柯尔克孜自治州"},
    {"0909", "博州 (博尔塔拉蒙古自治州) and its seat 博乐, by their short names"},
    {"0979", "格尔木, the county-level city inside 海西州, which libphonenumber names"},
    {"0992", "奎屯, the county-level city inside 伊犁州, which libphonenumber names"},
    {"0996", "巴州 (巴音郭楞蒙古自治州) and its seat 库尔勒, by their short names"},
};

// Short numbers: libphonenumber knows 110/119/120 as emergency, 112, 100xx and 95xxx(x).
const std::map<std::string, std::string> kShortNumberDifferences = {
    {"112",
     "the GSM emergency number (3GPP TS 22.101) that phones route to 110; libphonenumber "
     "calls it a standard-rate short number"},
};
// Classes of short numbers only this library knows.
const std::map<std::string, std::string> kOurShortClasses = {
    {"12", "12xxx public service lines of the national numbering plan"},
    {"96", "96xxx(x) enterprise numbers; libphonenumber knows them only after an area code"},
    {"122", "the traffic-accident emergency number"},
};

// Numbers abroad whose region is told by more than their leading digits there.
const std::map<std::string, std::string> kAbroadNumberDifferences = {
    {"+13101234",
     "a 7-digit number of Canada's 310 service; as a whole number 310 is an area code of the "
     "United States, and regions are told by leading digits here"},
};
// Names that differ from ICU's Chinese display names (which the plan's names come from) on
// purpose.
const std::map<std::string, std::string> kNameDifferences = {
    {"HK", "香港, CLDR's short form, where ICU names 中国香港特别行政区"},
    {"MO", "澳门, CLDR's short form, where ICU names 中国澳门特别行政区"},
};

std::string Strip(std::string text) {
  for (const std::string suffix : {"省", "市"}) {
    for (std::size_t at; (at = text.find(suffix)) != std::string::npos;) text.erase(at, 3);
  }
  return text;
}

std::vector<std::string> Split(std::string_view joined) {
  std::vector<std::string> parts;
  while (!joined.empty()) {
    const std::size_t at = joined.find("、");
    parts.emplace_back(joined.substr(0, at));
    joined = at == std::string_view::npos ? std::string_view() : joined.substr(at + 3);
  }
  return parts;
}

// Every code of an area code's shape with its trunk 0: 010, 020-029, 0300-0999.
std::vector<std::string> AreaCodeShapes() {
  std::vector<std::string> codes = {"010"};
  for (int n = 20; n <= 29; ++n) codes.push_back("0" + std::to_string(n));
  for (int n = 300; n <= 999; ++n) codes.push_back("0" + std::to_string(n));
  return codes;
}

class LibphonenumberDiffTest : public ::testing::Test {
 protected:
  PhoneNumberUtil& util_ = *PhoneNumberUtil::GetInstance();
  PhoneNumberOfflineGeocoder geocoder_;
  ShortNumberInfo short_info_;
  icu::Locale zh_{"zh"};
  const Directory& directory_ = Directory::Embedded();

  bool Parse(const std::string& text, PhoneNumber& n) {
    return util_.Parse(text, "CN", &n) == PhoneNumberUtil::NO_PARSING_ERROR;
  }
};

TEST_F(LibphonenumberDiffTest, EveryAreaCodeAgreesOrIsListed) {
  std::set<std::string> differing;
  int agreed = 0;
  const std::vector<std::string> codes = AreaCodeShapes();
  for (const std::string& code : codes) {
    for (const std::string local : {"2345678", "23456789"}) {
      const std::string text = code + "-" + local;
      SCOPED_TRACE(text);
      PhoneNumber n;
      const bool theirs = Parse(text, n) && util_.IsValidNumber(n) &&
                          util_.GetNumberType(n) == PhoneNumberUtil::FIXED_LINE;
      const Answer a = directory_.Find(text);
      const bool ours = a.kind == Kind::kFixedLine;
      if (theirs != ours) {
        differing.insert(code);
        EXPECT_TRUE(kAreaCodeDifferences.contains(code))
            << "libphonenumber " << theirs << ", here " << (ours ? "fixed_line" : a.reason);
        continue;
      }
      if (!ours) continue;
      const std::string place = Strip(geocoder_.GetDescriptionForNumber(n, zh_));
      bool same = place.find(Strip(std::string(a.province))) != std::string::npos;
      bool city = false;
      for (const std::string& c : Split(a.city)) city |= place.find(Strip(c)) != std::string::npos;
      if (same && city) {
        ++agreed;
      } else {
        differing.insert(code);
        EXPECT_TRUE(kAreaCodeDifferences.contains(code))
            << "libphonenumber " << place << ", here " << a.province << " " << a.city;
      }
    }
  }
  for (const auto& [code, why] : kAreaCodeDifferences) {
    EXPECT_TRUE(differing.contains(code)) << code << " is listed but agrees now: " << why;
  }
  EXPECT_GT(agreed, 300);
}

// An enterprise's 95xxx or 96xxx number behind each area code: libphonenumber takes it as a
// number of that place (95: a fixed line it geocodes, 96: shared cost); here it is an
// enterprise_service with the area code's place.
// Numbers as people write them: both must read the same number of the same kind (and, for a
// landline, the same place), or both refuse it, unless the case says why not.
struct WrittenForm {
  std::string_view text;
  std::string_view why_different = "";
};
constexpr WrittenForm kWrittenForms[] = {
    {"018775131377"},  // a mobile after the trunk 0
    {"+86 (0) 187 7513 1377"},
    {"86-10-12345678"},  // the country code without its plus, the area code without its 0
    {"(86)10-6552 9988"},
    {"0086 10 1234 5678"},
    {"86 0571 87654321"},
    {"+421 2/212 345 67"},  // the slash libphonenumber itself prints
    {"手机：13800138000"},  // labels
    {"Tel: 010-12345678"},
    {"0378-1234567"},  // a retired area code
    {"+86 852 123 4567"},
    {"12012345678"},  // no mobile segment: both refuse it
    {"0571-01234567", "libphonenumber takes a local number after the trunk 0; here it is none"},
    {"010-00000000", "libphonenumber takes a local number after the trunk 0; here it is none"},
    {"13800138000.0", "a spreadsheet's float: libphonenumber reads a twelfth digit"},
};

TEST_F(LibphonenumberDiffTest, WrittenFormsAgreeOrSayWhy) {
  for (const WrittenForm& form : kWrittenForms) {
    const std::string text(form.text);
    SCOPED_TRACE(text);
    PhoneNumber n;
    const bool theirs = Parse(text, n) && util_.IsValidNumber(n);
    std::string their_number;
    if (theirs) util_.Format(n, PhoneNumberUtil::E164, &their_number);
    const Answer a = directory_.Find(text);
    const bool ours = a.status == Status::kFound;
    std::string our_number(a.number_text());
    if (ours && a.kind != Kind::kInternational) {
      our_number = "+86" + our_number.substr(our_number.starts_with("0") ? 1 : 0);
    }
    bool same = theirs == ours && their_number == (ours ? our_number : "");
    if (same && theirs && a.kind != Kind::kInternational) {
      const PhoneNumberUtil::PhoneNumberType type = util_.GetNumberType(n);
      same = a.kind == Kind::kMobile ? type == PhoneNumberUtil::MOBILE
                                     : type == PhoneNumberUtil::FIXED_LINE;
      if (same && a.kind == Kind::kFixedLine) {
        const std::string place = Strip(geocoder_.GetDescriptionForNumber(n, zh_));
        same = place.find(Strip(std::string(a.province))) != std::string::npos &&
               place.find(Strip(std::string(a.city))) != std::string::npos;
      }
    }
    if (form.why_different.empty()) {
      EXPECT_TRUE(same) << "libphonenumber " << (theirs ? their_number : "invalid") << ", here "
                        << (ours ? our_number : std::string(a.reason));
    } else {
      EXPECT_FALSE(same) << "listed but agrees now: " << form.why_different;
    }
  }
}

TEST_F(LibphonenumberDiffTest, EnterpriseNumbersBehindEveryAreaCode) {
  int agreed = 0;
  const std::vector<std::string> codes = AreaCodeShapes();
  for (const std::string& code : codes) {
    const Answer line = directory_.Find(code + "-23456789");
    const Answer short_line = directory_.Find(code + "-2345678");
    if (line.kind != Kind::kFixedLine && short_line.kind != Kind::kFixedLine) continue;
    for (const std::string local : {"95588", "955888", "96123", "962288"}) {
      const std::string text = code + "-" + local;
      SCOPED_TRACE(text);
      PhoneNumber n;
      ASSERT_TRUE(Parse(text, n));
      const Answer a = directory_.Find(text);
      EXPECT_EQ(KindName(a.kind), "enterprise_service") << a.reason;
      // The code dialled there today: a retired code's is its successor's.
      EXPECT_EQ(a.area_code, (line.kind == Kind::kFixedLine ? line : short_line).area_code);
      if (!util_.IsValidNumber(n)) continue;  // not every code's plan there lists them
      const std::string place = Strip(geocoder_.GetDescriptionForNumber(n, zh_));
      if (place == "中国" || place.empty()) continue;
      bool city = false;
      for (const std::string& c : Split(a.city)) city |= place.find(Strip(c)) != std::string::npos;
      if (place.find(Strip(std::string(a.province))) != std::string::npos && city) ++agreed;
    }
  }
  EXPECT_GT(agreed, 300);
}

TEST_F(LibphonenumberDiffTest, EveryShortNumberAgreesOrIsListed) {
  std::set<std::string> ours_only_classes;
  std::set<std::string> listed_seen;
  int known = 0;
  for (int digits = 3; digits <= 6; ++digits) {
    int limit = 1;
    for (int i = 0; i < digits; ++i) limit *= 10;
    for (int v = limit / 10; v < limit; ++v) {
      const std::string text = std::to_string(v);
      if (text[0] != '1' && text[0] != '9') continue;  // no short number begins otherwise
      PhoneNumber n;
      const bool theirs = Parse(text, n) && short_info_.IsValidShortNumberForRegion(n, "CN");
      const Answer a = directory_.Find(text);
      const bool ours = a.status == Status::kFound && a.kind != Kind::kMobile &&
                        a.kind != Kind::kFixedLine && a.kind != Kind::kSmsPort;
      if (theirs) ++known;
      if (theirs && !ours) {
        ADD_FAILURE() << text << ": libphonenumber knows it, here " << a.reason;
      } else if (!theirs && ours) {
        const std::string cls = text.substr(0, text.starts_with("122") ? 3 : 2);
        ours_only_classes.insert(cls);
        EXPECT_TRUE(kOurShortClasses.contains(cls)) << text << " is " << KindName(a.kind);
      } else if (theirs) {
        const bool emergency = short_info_.IsEmergencyNumber(text, "CN");
        if (emergency != (a.kind == Kind::kEmergency)) {
          listed_seen.insert(text);
          EXPECT_TRUE(kShortNumberDifferences.contains(text))
              << text << ": emergency there " << emergency << ", here " << KindName(a.kind);
        }
      }
    }
  }
  for (const auto& [text, why] : kShortNumberDifferences) {
    EXPECT_TRUE(listed_seen.contains(text)) << text << " is listed but agrees now";
  }
  for (const auto& [cls, why] : kOurShortClasses) {
    EXPECT_TRUE(ours_only_classes.contains(cls)) << cls << " is listed but libphonenumber has it";
  }
  EXPECT_GT(known, 1000);
}

TEST_F(LibphonenumberDiffTest, NationwideNumbersAndMobilesHaveTheSameKind) {
  struct Sample {
    std::string text;
    PhoneNumberUtil::PhoneNumberType type;
    Kind kind;
  };
  std::vector<Sample> samples;
  for (int i = 0; i < 50; ++i) {
    const std::string tail = std::to_string(1000000 + i * 17771);
    samples.push_back({"400" + tail, PhoneNumberUtil::SHARED_COST, Kind::kSharedCost});
    samples.push_back({"800" + tail, PhoneNumberUtil::TOLL_FREE, Kind::kTollFree});
    samples.push_back({"950" + tail, PhoneNumberUtil::SHARED_COST, Kind::kSharedCost});
  }
  // Mobiles of the segments libphonenumber 8.12.57 knows; its places are years behind ours
  // (tools/refresh-data compares them prefix by prefix), so only the kind is compared here.
  for (const char* segment : {"130", "135", "139", "145", "147", "150", "159", "166", "170", "176",
                              "178", "180", "186", "189", "191", "198"}) {
    samples.push_back({std::string(segment) + "12345678", PhoneNumberUtil::MOBILE, Kind::kMobile});
  }
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.text);
    PhoneNumber n;
    ASSERT_TRUE(Parse(s.text, n));
    EXPECT_TRUE(util_.IsValidNumber(n));
    EXPECT_EQ(util_.GetNumberType(n), s.type);
    EXPECT_EQ(KindName(directory_.Find(s.text).kind), KindName(s.kind));
  }
}

// Every region's example number of every kind from abroad: the calling code, and the name of
// the region libphonenumber gives the number to (regions that share a code, such as Guernsey
// under +44, by their blocks) as its geocoder gives it for a country (ICU's display name).
TEST_F(LibphonenumberDiffTest, NumbersAbroadNameTheirRegion) {
  std::set<std::string> regions;
  util_.GetSupportedRegions(&regions);
  // As texts: a PhoneNumber is a protobuf message, and copying one would need libprotobuf at
  // link time.
  struct Example {
    std::string e164;
    std::string owner;  // the region libphonenumber gives the number to
    int country_code;
  };
  std::vector<Example> examples;
  for (const std::string& region : regions) {
    if (region == "CN") continue;
    for (const PhoneNumberUtil::PhoneNumberType type :
         {PhoneNumberUtil::FIXED_LINE, PhoneNumberUtil::MOBILE, PhoneNumberUtil::TOLL_FREE,
          PhoneNumberUtil::PREMIUM_RATE, PhoneNumberUtil::SHARED_COST, PhoneNumberUtil::VOIP,
          PhoneNumberUtil::PERSONAL_NUMBER, PhoneNumberUtil::PAGER, PhoneNumberUtil::UAN,
          PhoneNumberUtil::VOICEMAIL}) {
      PhoneNumber n;
      if (!util_.GetExampleNumberForType(region, type, &n)) continue;
      Example example{"", "", n.country_code()};
      util_.Format(n, PhoneNumberUtil::E164, &example.e164);
      util_.GetRegionCodeForNumber(n, &example.owner);
      examples.push_back(example);
    }
  }
  std::set<std::string> named_differently;
  int agreed = 0;
  for (const auto& [e164, owner, country_code] : examples) {
    SCOPED_TRACE(e164);
    const Answer a = directory_.Find(e164);
    ASSERT_EQ(a.kind, Kind::kInternational) << a.reason;
    EXPECT_EQ(a.country_code, std::to_string(country_code));
    icu::UnicodeString display;
    icu::Locale("", owner.c_str()).getDisplayCountry(zh_, display);
    std::string name;
    display.toUTF8String(name);
    if (name == a.country) {
      ++agreed;
    } else if (kAbroadNumberDifferences.contains(e164)) {
      named_differently.insert(e164);
    } else {
      named_differently.insert(owner);
      EXPECT_TRUE(kNameDifferences.contains(owner)) << "ICU " << name << ", here " << a.country;
    }
  }
  for (const auto& listed : {kNameDifferences, kAbroadNumberDifferences}) {
    for (const auto& [what, why] : listed) {
      EXPECT_TRUE(named_differently.contains(what)) << what << " is listed but agrees now";
    }
  }
  EXPECT_GT(agreed, 1000);
}

}  // namespace
}  // namespace lookup
