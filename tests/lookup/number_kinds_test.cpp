// Every kind of number through the embedded directory: what a user sees for each written form,
// at each boundary of the numbering plan (area-code lengths, local lengths and one either side,
// trunk 0, country codes, separators, full-width digits, every short-number class), and the
// habits of lists people keep (labels before the number, spreadsheet floats, retired codes).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lookup/directory.h"

namespace lookup {
namespace {

struct Case {
  std::string_view text;
  Status status;
  std::string_view kind;
  std::string_view number;  // or, when invalid, the reason
  std::string_view place;   // province|city|area code|postal code, or carrier|name,
                            // or country code|country, as the kind has them
  std::string_view extension = "";
  std::string_view remark = "";  // a found answer's reason
};

std::string PlaceOf(const Answer& a) {
  switch (a.kind) {
    case Kind::kMobile:
      return std::string(a.corp) + "|" + std::string(a.province) + "|" + std::string(a.city);
    case Kind::kFixedLine:
      return std::string(a.province) + "|" + std::string(a.city) + "|" + std::string(a.area_code) +
             "|" + std::string(a.postal_code);
    case Kind::kInternational:
      return std::string(a.country_code) + "|" + std::string(a.country);
    default:
      if (!a.area_code.empty()) {  // a city's service number: the city's place, then its name
        return std::string(a.province) + "|" + std::string(a.city) + "|" +
               std::string(a.area_code) + "|" + std::string(a.postal_code) + "|" +
               std::string(a.name);
      }
      return std::string(a.corp) + "|" + std::string(a.name);
  }
}

constexpr Case kCases[] = {
    // Mobiles as before; an unknown prefix in an allotted segment names its carrier.
    {"13800138000", Status::kFound, "mobile", "13800138000", "移动|北京|北京"},
    {"+86 138-0013-8000", Status::kFound, "mobile", "13800138000", "移动|北京|北京"},
    {"8613800138000", Status::kFound, "mobile", "13800138000", "移动|北京|北京"},
    {"19600201234", Status::kUnknown, "mobile", "19600201234", "联通||"},
    {"16000001234", Status::kUnknown, "mobile", "16000001234", "||"},
    // A segment neither allotted nor in the data holds no mobiles; one the data has prefixes of
    // (160) stays unknown for the prefixes it lacks.
    {"12000000000", Status::kInvalid, "", "no mobile segment 120", ""},
    {"10012345678", Status::kInvalid, "", "no mobile segment 100", ""},
    {"+86 120 1234 5678", Status::kInvalid, "", "no mobile segment 120", ""},
    // A mobile after the trunk 0, as dialled from a landline in another city.
    {"018775131377", Status::kFound, "mobile", "18775131377", "移动|广西|柳州"},
    {"+86 (0) 187 7513 1377", Status::kFound, "mobile", "18775131377", "移动|广西|柳州"},
    {"0187751313", Status::kInvalid, "", "fewer than 11 digits", ""},
    {"012012345678", Status::kInvalid, "", "no mobile segment 120", ""},
    {"0110", Status::kInvalid, "", "no such area code", ""},
    {"1380013800", Status::kInvalid, "", "fewer than 11 digits", ""},
    {"138001380001", Status::kInvalid, "", "more than 11 digits", ""},
    // Landlines: two- and three-digit area codes, each allowed local length and one either side.
    {"010-12345678", Status::kFound, "fixed_line", "01012345678", "北京|北京|010|100000"},
    {"010-1234567", Status::kInvalid, "", "too few digits after the area code", ""},
    {"010-123456789", Status::kInvalid, "", "too many digits after the area code", ""},
    {"(0755)1234-5678", Status::kFound, "fixed_line", "075512345678", "广东|深圳|0755|518000"},
    {"（0755）12345678", Status::kFound, "fixed_line", "075512345678", "广东|深圳|0755|518000"},
    {"0571 8765 4321", Status::kFound, "fixed_line", "057187654321", "浙江|杭州|0571|310000"},
    {"0571.8765.4321", Status::kFound, "fixed_line", "057187654321", "浙江|杭州|0571|310000"},
    {"0310-8765432", Status::kFound, "fixed_line", "03108765432", "河北|邯郸|0310|056000"},
    {"0310-876543", Status::kInvalid, "", "too few digits after the area code", ""},
    {"0310-87654321", Status::kInvalid, "", "too many digits after the area code", ""},
    // 0851 takes seven and eight digits; the cities sharing a code come in YouBian's order,
    // with no postal code.
    {"0851-1234567", Status::kFound, "fixed_line", "08511234567", "贵州|贵阳、遵义、安顺|0851|"},
    {"0851-12345678", Status::kFound, "fixed_line", "085112345678", "贵州|贵阳、遵义、安顺|0851|"},
    {"0851-123456", Status::kInvalid, "", "too few digits after the area code", ""},
    {"0851-123456789", Status::kInvalid, "", "too many digits after the area code", ""},
    {"024-12345678", Status::kFound, "fixed_line", "02412345678",
     "辽宁|沈阳、抚顺、本溪、铁岭|024|"},
    // Retired area codes: the place the code had, the code dialled there now, and a remark.
    {"0378-1234567", Status::kFound, "fixed_line", "03781234567", "河南|开封|0371|475000", "",
     "area code 0378 retired 2013-10-26; now 0371"},
    {"+86 378 123 4567", Status::kFound, "fixed_line", "03781234567", "河南|开封|0371|475000", "",
     "area code 0378 retired 2013-10-26; now 0371"},
    {"0378-12345678", Status::kInvalid, "", "too many digits after the area code", ""},
    {"0410-1234567", Status::kFound, "fixed_line", "04101234567", "辽宁|铁岭|024|112000", "",
     "area code 0410 retired 2011-08-28; now 024"},
    {"0413-1234567", Status::kFound, "fixed_line", "04131234567", "辽宁|抚顺|024|113000", "",
     "area code 0413 retired 2011-08-28; now 024"},
    {"0414-1234567", Status::kFound, "fixed_line", "04141234567", "辽宁|本溪|024|117000", "",
     "area code 0414 retired 2014-05-24; now 024"},
    {"0634-1234567", Status::kFound, "fixed_line", "06341234567", "山东|莱芜|0531|", "",
     "area code 0634 retired 2019; now 0531"},
    {"0852-1234567", Status::kFound, "fixed_line", "08521234567", "贵州|遵义|0851|563000", "",
     "area code 0852 retired 2014-12-20; now 0851"},
    {"0853-1234567 转 12", Status::kFound, "fixed_line", "08531234567", "贵州|安顺|0851|561000",
     "12", "area code 0853 retired 2014-12-20; now 0851"},
    // 0 is the trunk prefix: no local number begins with it.
    {"0571-01234567", Status::kInvalid, "", "a local number never begins with 0, the trunk prefix",
     ""},
    {"010-00000000", Status::kInvalid, "", "a local number never begins with 0, the trunk prefix",
     ""},
    {"+86 10 0123 4567", Status::kInvalid, "",
     "a local number never begins with 0, the trunk prefix", ""},
    {"0", Status::kInvalid, "", "no such area code", ""},
    {"+86 0 020 1234 5678", Status::kInvalid, "", "no such area code", ""},  // a 0 too many
    // Country code with and without the trunk 0 after it; full-width digits.
    {"+86 10 12345678", Status::kFound, "fixed_line", "01012345678", "北京|北京|010|100000"},
    {"+86 010 12345678", Status::kFound, "fixed_line", "01012345678", "北京|北京|010|100000"},
    {"0086 755 1234 5678", Status::kFound, "fixed_line", "075512345678", "广东|深圳|0755|518000"},
    {"＋８６ ２１ ６２３４ ５６７８", Status::kFound, "fixed_line", "02162345678",
     "上海|上海|021|200000"},
    {"０１０－１２３４５６７８", Status::kFound, "fixed_line", "01012345678",
     "北京|北京|010|100000"},
    // The country code without its plus, the area code without its trunk 0, as business cards
    // print them; only a whole landline is read so.
    {"86-10-12345678", Status::kFound, "fixed_line", "01012345678", "北京|北京|010|100000"},
    {"(86)10-6552 9988", Status::kFound, "fixed_line", "01065529988", "北京|北京|010|100000"},
    {"0086 10 1234 5678", Status::kFound, "fixed_line", "01012345678", "北京|北京|010|100000"},
    {"86 571 8765 4321", Status::kFound, "fixed_line", "057187654321", "浙江|杭州|0571|310000"},
    {"86 0571 87654321", Status::kFound, "fixed_line", "057187654321", "浙江|杭州|0571|310000"},
    {"86-10-12345678-8001", Status::kFound, "fixed_line", "01012345678", "北京|北京|010|100000",
     "8001"},
    {"86-10-1234567", Status::kInvalid, "",
     "a landline number begins with 0 and its area code, a mobile number with 1", ""},
    {"86 10 0123 4567", Status::kInvalid, "",
     "a landline number begins with 0 and its area code, a mobile number with 1", ""},
    {"75512345678", Status::kInvalid, "",
     "a landline number begins with 0 and its area code, a mobile number with 1", ""},
    {"12345678", Status::kInvalid, "", "a public service line has 5 digits", ""},
    // Extensions: after a hyphen when the rest is a whole landline, after 转, ext, x, #.
    {"010-12345678-8001", Status::kFound, "fixed_line", "01012345678", "北京|北京|010|100000",
     "8001"},
    {"010-12345678转8001", Status::kFound, "fixed_line", "01012345678", "北京|北京|010|100000",
     "8001"},
    {"0755 1234 5678 ext. 12", Status::kFound, "fixed_line", "075512345678",
     "广东|深圳|0755|518000", "12"},
    {"400-123-4567 转 2", Status::kFound, "shared_cost", "4001234567", "|", "2"},
    {"13800138000转1", Status::kInvalid, "",
     "only a landline, 400 or 800 number takes an extension", ""},
    {"010-12345678转", Status::kInvalid, "",
     "an extension mark is followed by no digits, or by more than 5", ""},
    {"010-12345678转123456", Status::kInvalid, "",
     "an extension mark is followed by no digits, or by more than 5", ""},
    {"010-12345678-123456", Status::kInvalid, "", "too many digits after the area code", ""},
    {"010-12345678-12345", Status::kFound, "fixed_line", "01012345678", "北京|北京|010|100000",
     "12345"},
    // Nationwide numbers, and a known kind at the wrong length.
    {"400-123-4567", Status::kFound, "shared_cost", "4001234567", "|"},
    {"800 123 4567", Status::kFound, "toll_free", "8001234567", "|"},
    {"+86 400 123 4567", Status::kFound, "shared_cost", "4001234567", "|"},
    {"950 1234 5678", Status::kFound, "shared_cost", "95012345678", "|"},
    {"400123456", Status::kInvalid, "", "a 400 number has 10 digits, a 950 number 10 or 11", ""},
    {"80012345678", Status::kInvalid, "", "a toll-free number has 10 digits", ""},
    // Short numbers, one of each class.
    {"110", Status::kFound, "emergency", "110", "|报警"},
    {"119", Status::kFound, "emergency", "119", "|火警"},
    {"120", Status::kFound, "emergency", "120", "|急救"},
    {"122", Status::kFound, "emergency", "122", "|交通事故报警"},
    {"1100", Status::kInvalid, "", "an emergency number has 3 digits", ""},
    {"10086", Status::kFound, "carrier_service", "10086", "移动|中国移动客服"},
    {"10010", Status::kFound, "carrier_service", "10010", "联通|中国联通客服"},
    {"10000", Status::kFound, "carrier_service", "10000", "电信|中国电信客服"},
    {"10099", Status::kFound, "carrier_service", "10099", "广电|中国广电客服"},
    {"10050", Status::kFound, "carrier_service", "10050", "|"},
    {"1008", Status::kInvalid, "", "a carrier's service number has 5 digits", ""},
    {"12345", Status::kFound, "public_service", "12345", "|政务服务便民热线"},
    {"12306", Status::kFound, "public_service", "12306", "|铁路客户服务"},
    {"12399", Status::kFound, "public_service", "12399", "|"},
    {"95588", Status::kFound, "enterprise_service", "95588", "|"},
    {"955888", Status::kFound, "enterprise_service", "955888", "|"},
    {"96123", Status::kFound, "enterprise_service", "96123", "|"},
    // An enterprise number behind an area code is its line in that city (five or six digits).
    {"0571-96345", Status::kFound, "enterprise_service", "057196345", "浙江|杭州|0571|310000|"},
    {"(0755)95588", Status::kFound, "enterprise_service", "075595588", "广东|深圳|0755|518000|"},
    {"010 962288", Status::kFound, "enterprise_service", "010962288", "北京|北京|010|100000|"},
    {"+86 571 96345", Status::kFound, "enterprise_service", "057196345", "浙江|杭州|0571|310000|"},
    {"0571-9634", Status::kInvalid, "", "too few digits after the area code", ""},
    {"0571-96345678", Status::kFound, "fixed_line", "057196345678", "浙江|杭州|0571|310000"},
    {"010-12345", Status::kInvalid, "", "too few digits after the area code", ""},
    {"0571-96345 转 8001", Status::kInvalid, "",
     "only a landline, 400 or 800 number takes an extension", ""},
    {"9558", Status::kInvalid, "", "an enterprise service number has 5 or 6 digits", ""},
    {"1069 0123 4567", Status::kFound, "sms_port", "106901234567", "|"},
    {"1060123", Status::kInvalid, "", "an SMS port has 8 to 20 digits", ""},
    {"11334", Status::kInvalid, "", "no kind of number begins with these digits", ""},
    // Numbers abroad: the calling code and the region; blocks of a shared code.
    {"+852 2123 4567", Status::kFound, "international", "+85221234567", "852|香港"},
    // A slash after the area code, as some countries print it: once, between two digits, when
    // the country code or the trunk 0 is written; otherwise it parts numbers, dates, fractions.
    {"+421 2/212 345 67", Status::kFound, "international", "+421221234567", "421|斯洛伐克"},
    {"0049 30/1234567", Status::kFound, "international", "+49301234567", "49|德国"},
    {"0571/8765 4321", Status::kFound, "fixed_line", "057187654321", "浙江|杭州|0571|310000"},
    {"12/345", Status::kInvalid, "",
     "holds a character other than digits, spaces, hyphens, brackets and an extension mark", ""},
    {"1475/6038231", Status::kInvalid, "",
     "holds a character other than digits, spaces, hyphens, brackets and an extension mark", ""},
    {"+421 2/212/345 67", Status::kInvalid, "",
     "holds a character other than digits, spaces, hyphens, brackets and an extension mark", ""},
    {"+421 2 /212 345 67", Status::kInvalid, "",
     "holds a character other than digits, spaces, hyphens, brackets and an extension mark", ""},
    {"0571-87654321/", Status::kInvalid, "",
     "holds a character other than digits, spaces, hyphens, brackets and an extension mark", ""},
    {"No. 95588", Status::kInvalid, "",
     "holds a character other than digits, spaces, hyphens, brackets and an extension mark", ""},
    {"00853 2812 3456", Status::kFound, "international", "+85328123456", "853|澳门"},
    {"+886 2 2123 4567", Status::kFound, "international", "+886221234567", "886|台湾"},
    {"+855 12 345 678", Status::kFound, "international", "+85512345678", "855|柬埔寨"},
    {"+1 212 555 0123", Status::kFound, "international", "+12125550123", "1|美国"},
    {"+1 268 464 1234", Status::kFound, "international", "+12684641234", "1|安提瓜和巴布达"},
    {"+1 416 555 0123", Status::kFound, "international", "+14165550123", "1|加拿大"},  // area code
    {"+1 800 212 3456", Status::kFound, "international", "+18002123456", "1|美国"},    // whole plan
    // Regions that share a code without leading digits of their own, by their number blocks;
    // the neighbour of a block is the code's first region.
    {"+44 1481 256789", Status::kFound, "international", "+441481256789", "44|根西岛"},
    {"+44 1534 456789", Status::kFound, "international", "+441534456789", "44|泽西岛"},
    {"+44 1533 456789", Status::kFound, "international", "+441533456789", "44|英国"},
    {"+44 7781 123456", Status::kFound, "international", "+447781123456", "44|根西岛"},
    {"+61 8 9162 1234", Status::kFound, "international", "+61891621234", "61|科科斯（基林）群岛"},
    {"+61 8 9164 1234", Status::kFound, "international", "+61891641234", "61|圣诞岛"},
    {"+61 8 9163 1234", Status::kFound, "international", "+61891631234", "61|澳大利亚"},
    {"+590 590 27 1234", Status::kFound, "international", "+590590271234", "590|圣巴泰勒米"},
    {"+590 590 00 1234", Status::kFound, "international", "+590590001234", "590|法属圣马丁"},
    {"+590 590 28 1234", Status::kFound, "international", "+590590281234", "590|瓜德罗普"},
    {"+7 701 123 4567", Status::kFound, "international", "+77011234567", "7|哈萨克斯坦"},
    {"+7 912 345 6789", Status::kFound, "international", "+79123456789", "7|俄罗斯"},
    {"+999 1234 5678", Status::kInvalid, "", "no such country code", ""},
    {"+44 123", Status::kInvalid, "", "too few digits after the country code", ""},
    {"+44 1234 5678 9012 34", Status::kInvalid, "", "too many digits after the country code", ""},
    // Labels before the number: letters or CJK ideographs ended by a colon or a space.
    {"手机：13800138000", Status::kFound, "mobile", "13800138000", "移动|北京|北京"},
    {"电话:010-12345678", Status::kFound, "fixed_line", "01012345678", "北京|北京|010|100000"},
    {"联系电话 0571-87654321", Status::kFound, "fixed_line", "057187654321",
     "浙江|杭州|0571|310000"},
    {"Tel: 010-12345678", Status::kFound, "fixed_line", "01012345678", "北京|北京|010|100000"},
    {"Tel: +86 10 1234 5678", Status::kFound, "fixed_line", "01012345678", "北京|北京|010|100000"},
    {"Mobile 138 0013 8000", Status::kFound, "mobile", "13800138000", "移动|北京|北京"},
    {"Phone:13800138000", Status::kFound, "mobile", "13800138000", "移动|北京|北京"},
    {"ＴＥＬ：１３８００１３８０００", Status::kFound, "mobile", "13800138000", "移动|北京|北京"},
    {"手机：", Status::kInvalid, "", "no digits", ""},
    {"手机13800138000", Status::kInvalid, "",
     "holds a character other than digits, spaces, hyphens, brackets and an extension mark", ""},
    {"Phone", Status::kInvalid, "",
     "holds a character other than digits, spaces, hyphens, brackets and an extension mark", ""},
    {"13800138000 手机", Status::kInvalid, "",
     "holds a character other than digits, spaces, hyphens, brackets and an extension mark", ""},
    // A number column that a spreadsheet or pandas read as floating point.
    {"13800138000.0", Status::kFound, "mobile", "13800138000", "移动|北京|北京"},
    {" 8613800138000.00 ", Status::kFound, "mobile", "13800138000", "移动|北京|北京"},
    {"13800138000.5", Status::kInvalid, "", "more than 11 digits", ""},
    {"1.38001E+10", Status::kInvalid, "",
     "written in scientific notation, which lost the number's last digits (read the column as "
     "text)",
     ""},
    {"1,38e10", Status::kInvalid, "",
     "written in scientific notation, which lost the number's last digits (read the column as "
     "text)",
     ""},
    {"1.38001E+10 x", Status::kInvalid, "",
     "holds a character other than digits, spaces, hyphens, brackets and an extension mark", ""},
    // Text that is no number.
    {"", Status::kInvalid, "", "no digits", ""},
    {"call me", Status::kInvalid, "",
     "holds a character other than digits, spaces, hyphens, brackets and an extension mark", ""},
    {"1380013800+", Status::kInvalid, "", "a plus sign stands only before the digits", ""},
};

TEST(NumberKindsTest, EachWrittenFormGetsItsKindAndPlace) {
  const Directory& directory = Directory::Embedded();
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text));
    const Answer a = directory.Find(c.text);
    EXPECT_EQ(StatusName(a.status), StatusName(c.status));
    EXPECT_EQ(KindName(a.kind), c.kind);
    if (c.status == Status::kInvalid) {
      EXPECT_EQ(a.reason, c.number);
      EXPECT_EQ(a.number_text(), "");
      continue;
    }
    EXPECT_EQ(a.reason, c.remark);
    EXPECT_EQ(a.number_text(), c.number);
    EXPECT_EQ(PlaceOf(a), c.place);
    EXPECT_EQ(a.extension_text(), c.extension);
  }
}

// Mobiles keep every field they had; a landline's one city gets its postal code, a number
// abroad no province.
TEST(NumberKindsTest, KindsDoNotLeakFieldsOfOtherKinds) {
  const Directory& directory = Directory::Embedded();
  const Answer mobile = directory.Find("13800138000");
  EXPECT_EQ(mobile.card_type, "GSM");
  EXPECT_EQ(mobile.postal_code, "100000");
  EXPECT_EQ(mobile.area_code, "010");
  EXPECT_EQ(mobile.country, "");
  const Answer abroad = directory.Find("+852 2123 4567");
  EXPECT_EQ(abroad.province, "");
  EXPECT_EQ(abroad.corp, "");
  const Answer service = directory.Find("10086");
  EXPECT_EQ(service.province, "");
  EXPECT_EQ(service.area_code, "");
}

// Bindings key their caches of texts by address: one text must have one address, whichever kind
// of answer hands it out.
TEST(NumberKindsTest, OneTextHasOneAddress) {
  const Directory& directory = Directory::Embedded();
  const Answer mobile = directory.Find("13800138000");
  const Answer landline = directory.Find("010-12345678");
  const Answer unknown = directory.Find("13447100000");
  const Answer service = directory.Find("10086");
  ASSERT_EQ(mobile.city, landline.city);
  EXPECT_EQ(mobile.city.data(), landline.city.data());
  EXPECT_EQ(mobile.province.data(), landline.province.data());
  EXPECT_EQ(mobile.postal_code.data(), landline.postal_code.data());
  ASSERT_EQ(service.corp, mobile.corp);
  EXPECT_EQ(service.corp.data(), mobile.corp.data());
  ASSERT_EQ(unknown.status, Status::kUnknown);
  EXPECT_EQ(unknown.corp.data(), mobile.corp.data());
}

}  // namespace
}  // namespace lookup
