// The library against the window, prefix by prefix, on the shipped data and on the small files
// that hold the traps of the window's first-match rules.
//
// The window answers a click with three queries over the database it carries: the Phone row
// whose Mobile contains the prefix's cipher text, then the Attribution row whose AttrID text
// contains that row's AttrID, then (QueryCityCodes) the YouBian row whose diqu contains the
// city; the first row met wins each time. A click scans the whole Phone table, far too slow for
// a million prefixes, so the whole-range check reads Phone once through the same connection
// and engine and looks every prefix's cipher text up in what it read; the Attribution and
// YouBian queries run with the window's own texts, once per id and once per city. A sample of
// prefixes then goes through the window's click itself, on stand-in controls.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "build_settings.h"
#include "crypto/Unit_DESCrypt.h"
#include "lookup/directory.h"
#include "lookup/table.h"
#include "platform/ado/ado.h"
#include "platform/codepage.h"
#include "platform/desktop.h"
#include "platform/module_resources.h"
#include "resources/module_resource_table.h"
#include "tests/platform/test_support.h"
#include "tests/ui/fake_controls.h"
#include "ui/form/Unit1.h"
#include "ui/form/text.h"

namespace lookup::internal {
extern const Table kLookupFixtureTable;  // from tests/lookup/fixture, built by CMake
}

namespace {

using Lines = std::vector<std::string>;

const std::string kNotFound = "对不起没有找到相关信息！请重新输入关键词";
const std::string kRule(49, '-');
constexpr std::uint32_t kFirstPrefix = 1000000;
constexpr std::uint32_t kLastPrefix = 1999999;
constexpr std::size_t kCipherDigits = 16;  // one DES block in hexadecimal
constexpr std::size_t kMismatchesShown = 20;

std::vector<std::byte> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  std::memcpy(bytes.data(), chars.data(), chars.size());
  return bytes;
}

// The distinct prefixes of a "prefix,AttrID" file, ascending: what the database was made from.
std::set<std::uint32_t> PrefixesOf(const std::string& path) {
  std::ifstream in(path);
  std::set<std::uint32_t> prefixes;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) prefixes.insert(std::stoul(line.substr(0, line.find(','))));
  EXPECT_FALSE(prefixes.empty()) << path;
  return prefixes;
}

// An eleven-digit number of `prefix`; the last four digits vary, as only seven decide.
std::string NumberOf(std::uint32_t prefix) {
  std::string tail = std::to_string(10000 + (prefix * 7919) % 10000);
  return std::to_string(prefix) + tail.substr(1);
}

std::string CodesEntry(const lookup::Answer& a) {
  if (!a.city_codes_found) return kNotFound;
  return "城市邮编:" + std::string(a.postal_code) + "\r\n城市区号:" + std::string(a.area_code);
}

// What the window shows for a number, built from the library's answer: the block of lines, or
// no lines and the not-found message (for numbers the library refuses as not mobile too: the
// window looks any eleven digits up and finds nothing).
struct Shown {
  Lines memo;
  Lines messages;
  Lines error_reports;
  bool operator==(const Shown&) const = default;
};

Shown ExpectedShown(const std::string& number, const lookup::Answer& a) {
  if (a.status != lookup::Status::kFound) return {{}, {kNotFound}, {}};
  Lines memo = {"所查号码:" + number, "卡 类 型:" + std::string(a.card_type),
                "归属省份:" + std::string(a.province), "归属城市:" + std::string(a.city)};
  if (a.city_codes_found) {
    memo.push_back("城市邮编:" + std::string(a.postal_code));
    memo.push_back("城市区号:" + std::string(a.area_code));
  } else {
    memo.push_back(kNotFound);
  }
  memo.push_back(kRule);
  return {memo, {}, {}};
}

std::string Describe(const Shown& s) {
  std::string out;
  for (const std::string& line : s.memo) out += line + " | ";
  for (const std::string& m : s.messages) out += "[message " + m + "] ";
  for (const std::string& e : s.error_reports) out += "[error " + e + "] ";
  return out;
}

// The window as the program starts it, carrying `resources`: TForm1 on stand-in controls,
// FormCreate run with the runtime folder in a scratch place.
class Window {
 public:
  explicit Window(std::span<const platform::ModuleResource> resources) : resources_(resources) {
    form_.FormCreate(&self_);
    EXPECT_TRUE(seen_.events().empty()) << "start-up: " << seen_.messages().size() << " messages";
  }
  ~Window() {
    TCloseAction action = TCloseAction::caFree;
    form_.FormClose(&self_, action);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  TForm1& form() { return form_; }

  // Pastes `typed` into the box (no key filter) and clicks the query button, as the message
  // loop runs a handler.
  Shown Click(const std::string& typed) {
    memo_.Clear();
    seen_.clear();
    box_.SetText(ui::ToUtf16(typed));
    TForm1::RunHandler([&] { form_.Button_SearchClick(&search_); });
    Shown shown;
    for (const std::u16string& line : memo_.lines) shown.memo.push_back(ui::ToUtf8(line));
    shown.messages = seen_.messages();
    shown.error_reports = seen_.error_reports();
    return shown;
  }

 private:
  kelmora_test::TempDir runtime_;
  kelmora_test::ScopedEnv env_{"XDG_RUNTIME_DIR", runtime_.path()};
  platform::ScopedModuleResources resources_;
  platform::ScopedDesktopRecorder seen_;
  kelmora_test::FakeForm self_;
  kelmora_test::FakeEdit box_, version_;
  kelmora_test::FakeMemo memo_;
  kelmora_test::FakeButton search_, hot_;
  TForm1 form_{{&self_, &box_, &version_, &memo_, &search_, &hot_}};
};

// The window's three answers, read through its own connection and queries.
class WindowAnswers {
 public:
  struct Attribution {
    std::string card, province, city, corp;
  };

  // Reads every Phone row once: cipher text -> AttrID of the first row that holds it.
  explicit WindowAnswers(TForm1& form) : form_(form), query_(form.ADOConnection1.get()) {
    Requery("Select * from Phone");
    for (; !query_.Eof(); query_.Next()) {
      std::string mobile = query_.FieldByNameAsString("Mobile");
      std::string id = query_.FieldByNameAsString("AttrID");
      // LIKE '%cipher%' is a test for equality only while every stored value is one block.
      EXPECT_EQ(mobile.size(), kCipherDigits) << "Mobile " << mobile;
      const auto [it, added] = id_of_cipher_.try_emplace(std::move(mobile), id);
      // A prefix stored twice carries one id; the click would take the first either way.
      EXPECT_TRUE(added || it->second == id) << it->first << ": " << it->second << ", " << id;
    }
  }

  std::size_t stored_ciphers() const { return id_of_cipher_.size(); }

  // The first Phone row's AttrID for the cipher text of `prefix`, if any row holds it.
  const std::string* IdOf(const std::string& cipher) const {
    const auto it = id_of_cipher_.find(cipher);
    return it == id_of_cipher_.end() ? nullptr : &it->second;
  }

  // The window's second query, with its text.
  const std::optional<Attribution>& AttributionOf(const std::string& id) {
    auto [it, added] = attribution_of_id_.try_emplace(id);
    if (added) {
      Requery("Select * from Attribution where AttrID like '%" + id + "%'  ");
      if (!query_.Eof()) {
        it->second =
            Attribution{query_.FieldByNameAsString("Card"), query_.FieldByNameAsString("Province"),
                        query_.FieldByNameAsString("City"), query_.FieldByNameAsString("Corp")};
      }
    }
    return it->second;
  }

  // The fifth memo entry, from the window's own QueryCityCodes.
  const std::string& CodesOf(const std::string& city) {
    auto [it, added] = codes_of_city_.try_emplace(city);
    if (added) it->second = ui::ToUtf8(form_.QueryCityCodes(ui::ToUtf16(city)));
    return it->second;
  }

 private:
  void Requery(const std::string& sql) {
    query_.Close();
    query_.SQL().Clear();
    query_.SQL().Add(sql);
    query_.Open();
  }

  TForm1& form_;
  ado::TADOQuery query_;
  std::unordered_map<std::string, std::string> id_of_cipher_;
  std::map<std::string, std::optional<Attribution>> attribution_of_id_;
  std::map<std::string, std::string> codes_of_city_;
};

// Every prefix of the data, and every `step`-th other one from 1000000 to 1999999, through both
// paths. The rest need no query: once every stored cipher text is known to be the cipher of a
// prefix of the data, the window finds nothing for any other eleven digits (distinct prefixes
// give distinct cipher texts), and the library must find none of them: unknown, or invalid where
// the segment holds no mobiles (100-129).
void ExpectEveryPrefixAgrees(Window& window, const lookup::Directory& directory,
                             const std::set<std::uint32_t>& data_prefixes, std::uint32_t step) {
  WindowAnswers answers(window.form());
  std::size_t found = 0, mismatches = 0, stored = 0, missing = 0;
  auto mismatch = [&](std::uint32_t prefix, const std::string& what) {
    if (++mismatches <= kMismatchesShown) ADD_FAILURE() << prefix << ": " << what;
  };
  for (std::uint32_t prefix = kFirstPrefix; prefix <= kLastPrefix; ++prefix) {
    const lookup::Answer a = directory.Find(NumberOf(prefix));
    const bool in_data = data_prefixes.contains(prefix);
    if (!in_data && missing++ % step != 0) {
      if (a.status == lookup::Status::kFound)
        mismatch(prefix, "not stored, but the library answers it");
      continue;
    }
    const std::string cipher =
        crypto::EncipherToHex(std::to_string(prefix), build_settings::kKeyText);
    const std::string* id = answers.IdOf(cipher);
    if (in_data && id != nullptr) ++stored;
    if (in_data != (id != nullptr)) {
      mismatch(prefix, in_data ? "in the data but not stored" : "stored but not in the data");
    }
    const std::optional<WindowAnswers::Attribution>* row =
        id == nullptr ? nullptr : &answers.AttributionOf(*id);
    if (row == nullptr || !row->has_value()) {
      if (a.status == lookup::Status::kFound)
        mismatch(prefix, "the window finds nothing, the library does");
      continue;
    }
    ++found;
    const WindowAnswers::Attribution& w = **row;
    if (a.status != lookup::Status::kFound) {
      mismatch(prefix, "the window shows " + w.province + w.city + ", the library nothing");
      continue;
    }
    const std::string& codes = answers.CodesOf(w.city);
    if (a.card_type != w.card || a.province != w.province || a.city != w.city || a.corp != w.corp ||
        CodesEntry(a) != codes) {
      mismatch(prefix, "window " + w.card + "/" + w.province + "/" + w.city + "/" + w.corp + "/" +
                           codes + ", library " + std::string(a.card_type) + "/" +
                           std::string(a.province) + "/" + std::string(a.city) + "/" +
                           std::string(a.corp) + "/" + CodesEntry(a));
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(found, directory.prefix_count());
  // Each prefix of the data is stored, and nothing else is: the cipher texts of the data's
  // prefixes are distinct, so as many stored texts as prefixes means no other one.
  EXPECT_EQ(stored, data_prefixes.size());
  EXPECT_EQ(answers.stored_ciphers(), data_prefixes.size());
}

// Each number through the window's whole click and through the library.
void ExpectClicksAgree(Window& window, const lookup::Directory& directory,
                       const std::vector<std::string>& numbers) {
  for (const std::string& number : numbers) {
    SCOPED_TRACE(number);
    const Shown expected = ExpectedShown(number, directory.Find(number));
    const Shown shown = window.Click(number);
    EXPECT_EQ(shown, expected) << "window:  " << Describe(shown)
                               << "\nlibrary: " << Describe(expected);
  }
}

// Numbers beside the data: prefixes the data lacks, every `step`-th one, and eleven digits
// that are not a mobile number at all.
std::vector<std::string> NumbersOutsideTheData(const std::set<std::uint32_t>& data_prefixes,
                                               std::uint32_t step) {
  std::vector<std::string> numbers = {"01234567890", "23800138000", "99999999999", "10000000000",
                                      "19999999999"};
  std::uint32_t missing = 0;
  for (std::uint32_t prefix = kFirstPrefix; prefix <= kLastPrefix; ++prefix) {
    if (!data_prefixes.contains(prefix) && missing++ % step == 0) {
      numbers.push_back(NumberOf(prefix));
    }
  }
  return numbers;
}

TEST(AgreementTest, EveryPrefixOfTheShippedData) {
  Window window(kelmora_resources::ModuleResourceTable());
  const std::set<std::uint32_t> data = PrefixesOf(KELMORA_SOURCE_DIR "/data/phone.csv");
  ExpectEveryPrefixAgrees(window, lookup::Directory::Embedded(), data, 10);
}

TEST(AgreementTest, ClicksOnASampleOfTheShippedData) {
  Window window(kelmora_resources::ModuleResourceTable());
  const std::set<std::uint32_t> data = PrefixesOf(KELMORA_SOURCE_DIR "/data/phone.csv");
  std::vector<std::string> numbers = NumbersOutsideTheData(data, 50000);
  std::size_t i = 0;
  for (std::uint32_t prefix : data) {
    if (i++ % 5000 == 0 || prefix == *data.rbegin()) numbers.push_back(NumberOf(prefix));
  }
  ExpectClicksAgree(window, lookup::Directory::Embedded(), numbers);
}

// The small files: ids that contain each other, a prefix stored twice, cities whose namesakes
// come first, a city without codes, an id without a row, empty and NULL fields.
TEST(AgreementTest, EveryPrefixAndClickOfTheFilesWithTheTraps) {
  const std::vector<std::byte> bytes = ReadBytes(LOOKUP_FIXTURE_DIR "/lookup_fixture.mdb");
  ASSERT_FALSE(bytes.empty());
  const platform::ModuleResource table[] = {{"MDB", "_", 2052, bytes}};
  Window window(table);
  const lookup::Directory directory(lookup::internal::kLookupFixtureTable);
  const std::set<std::uint32_t> data =
      PrefixesOf(KELMORA_SOURCE_DIR "/tests/lookup/fixture/phone.csv");
  ExpectEveryPrefixAgrees(window, directory, data, 1000);

  std::vector<std::string> numbers = NumbersOutsideTheData(data, 100000);
  for (std::uint32_t prefix : data) numbers.push_back(NumberOf(prefix));
  ExpectClicksAgree(window, directory, numbers);
}

}  // namespace
