// TForm1's handlers on plain stand-in controls, with no toolkit: what the user would see in the
// box, the memo and the clipboard, and the messages and addresses that reach the desktop. The
// Qt and Win32 windows route their native events to these same handlers.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "build_settings.h"
#include "platform/clipboard.h"
#include "platform/desktop.h"
#include "tests/ui/fake_controls.h"
#include "ui/form/Unit1.h"
#include "ui/form/text.h"

namespace {

using Lines = std::vector<std::string>;
using Mode = platform::ScopedClipboardRecorder::Mode;

using kelmora_test::FakeButton;
using kelmora_test::FakeEdit;
using kelmora_test::FakeForm;
using kelmora_test::FakeMemo;

// Members are built in the order declared: first the recorders, so messages, addresses and copies
// are caught from the start, then the controls, then the form that gets pointers to them. The
// constructor body runs after all of that, so the form is created while box and version are still
// empty. GoogleTest makes a new fixture for each test, so nothing carries over between tests.
class FormHandlersTest : public ::testing::Test {
 protected:
  FormHandlersTest() {
    platform::SetApplicationTitle("Tovrane V1.0");
    box_.text = u"请输入手机号码(支持电信、移动、联通)";
    version_.text = u"1.0.20130320";
  }

  // Gives "" both for no lines and for a single empty line, since breaks are added only between
  // lines.
  std::string Memo() const { return ui::ToUtf8(memo_.Text()); }

  platform::ScopedDesktopRecorder seen_;
  platform::ScopedClipboardRecorder clipboard_{"held before"};
  FakeForm window_;
  FakeEdit box_, version_;
  FakeMemo memo_;
  FakeButton search_;
  // The lambda names form_, which is declared later. That works because it only captures this and
  // runs on Click, when form_ exists.
  FakeButton hot_{[this] { form_.Button1Click(&hot_); }};
  // Being last, it is destroyed first, while the controls it was given still exist.
  TForm1 form_{{&window_, &box_, &version_, &memo_, &search_, &hot_}};
};

// The handler takes the key by reference and refuses it by setting it to 0. The control codes 3,
// 22, 24 and 26 are Ctrl+C, V, X and Z, and 0xFF11 is a full-width digit one, which does not count
// as a digit.
TEST_F(FormHandlersTest, KeyFilterPassesDigitsBackspaceAndEnterAndRefusesTheRest) {
  struct KeyCase {
    char16_t key;
    bool passes;
  };
  const KeyCase cases[] = {{u'0', true},    {u'9', true},   {8, true},     {13, true},
                           {u'a', false},   {u'-', false},  {u' ', false}, {u'+', false},
                           {0xFF11, false}, {u'中', false}, {27, false},   {3, false},
                           {22, false},     {24, false},    {26, false},   {u'/', false},
                           {u':', false},   {10, false},    {127, false}};
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.key));
    seen_.clear();
    char16_t key = c.key;
    form_.searchkeywordKeyPress(&box_, key);
    EXPECT_EQ(key, c.passes ? c.key : 0);
    EXPECT_EQ(seen_.messages(), c.passes ? Lines{} : Lines{"只能输入数字"});
  }
  // Needs the last case in the table to be a refused key: each pass clears the recorder, so a
  // passing key there would leave no event to read.
  EXPECT_EQ(seen_.events().back().caption, "Tovrane V1.0");
}

TEST_F(FormHandlersTest, ClickAndDoubleClickEmptyTheBoxAndFocusMakesTheQueryButtonDefault) {
  form_.searchkeywordClick(&box_);
  EXPECT_EQ(box_.text, u"");
  // Filled again so that the double click has something to erase.
  box_.text = u"138";
  form_.searchkeywordDblClick(&box_);
  EXPECT_EQ(box_.text, u"");
  EXPECT_FALSE(search_.is_default);
  form_.searchkeywordEnter(&box_);
  EXPECT_TRUE(search_.is_default);
  EXPECT_TRUE(seen_.events().empty());
}

TEST_F(FormHandlersTest, WrongNumbersAreRefusedBeforeAnyQuery) {
  // Ten and twelve digits fail on length. The last two texts have eleven characters, so a length
  // check alone would let them through.
  for (const std::u16string& text :
       {std::u16string(), std::u16string(u"请输入手机号码(支持电信、移动、联通)"),
        std::u16string(u"1380013800"), std::u16string(u"138001380001"),
        std::u16string(u"1380013800a"), std::u16string(u"１３８００１３８０００")}) {
    SCOPED_TRACE(ui::ToUtf8(text));
    seen_.clear();
    box_.text = text;
    form_.Button_SearchClick(&search_);
    EXPECT_EQ(seen_.messages(), Lines{"请输入正确的手机号码！"});
    EXPECT_FALSE(form_.ADOQuery1->active());
  }
  EXPECT_EQ(Memo(), "");
}

TEST_F(FormHandlersTest, CopyPutsTheWholeMemoOnTheClipboardAndSaysSo) {
  memo_.LinesAdd(u"所查号码:13800138000");
  // The fake memo splits this into two lines, and Text joins all three with CR LF and no break at
  // the end.
  memo_.LinesAdd(u"城市邮编:100000\r\n城市区号:010");
  form_.Button_CopyClick(&memo_);
  EXPECT_EQ(clipboard_.content(), "所查号码:13800138000\r\n城市邮编:100000\r\n城市区号:010");
  EXPECT_TRUE(memo_.all_selected);
  EXPECT_EQ(seen_.messages(), Lines{"该信息已经拷贝到剪切板."});
}

TEST_F(FormHandlersTest, CopyOutcomes) {
  struct CopyCase {
    const char* what;
    std::u16string memo;
    Mode mode;
    std::optional<std::string> clipboard;
    std::string message;
  };
  // The blank line case adds a bare CR LF, which the fake memo stores as two empty lines and joins
  // back to CR LF. That text is not empty, so it is copied.
  const CopyCase cases[] = {
      {"empty memo", u"", Mode::kAccept, "held before", "请选择一条信息再复制！"},
      {"blank line counts", u"\r\n", Mode::kAccept, "\r\n", "该信息已经拷贝到剪切板."},
      {"clipboard refused", u"x", Mode::kRefuse, "held before", "复制失败,请稍后再试！"},
      {"taken back at once", u"x", Mode::kLoseSilent, "held before", "复制失败,请稍后再试！"},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.what);
    seen_.clear();
    // A new recorder for each case keeps the mode and content of one case out of the next.
    platform::ScopedClipboardRecorder clipboard("held before");
    clipboard.set_mode(c.mode);
    memo_.Clear();
    // Adding an empty text would still store one line, so the empty case adds nothing.
    if (!c.memo.empty()) memo_.LinesAdd(c.memo);
    form_.Button_CopyClick(&memo_);
    EXPECT_EQ(clipboard.content(), c.clipboard);
    EXPECT_EQ(seen_.messages(), Lines{c.message});
  }
}

TEST_F(FormHandlersTest, ClearEmptiesTheMemoWithoutAWord) {
  memo_.LinesAdd(u"归属省份:北京");
  form_.Button2Click(&memo_);
  EXPECT_EQ(Memo(), "");
  form_.Button2Click(&memo_);
  EXPECT_TRUE(seen_.events().empty());
}

TEST_F(FormHandlersTest, LinksCarryTheCurrentVersionEncoded) {
  const std::string maker = build_settings::kUrlMaker;
  struct LinkCase {
    std::u16string version;
    std::string query;
  };
  // Unescaped, & and = would read as a further parameter and # would start a fragment. 版 becomes
  // its three UTF-8 bytes, and the space becomes %20.
  const LinkCase cases[] = {
      {u"1.0.20130320", "/?qq=Varnodel1.0.20130320"},
      {u"", "/?qq=Varnodel"},
      {u"2.0&x=1#y", "/?qq=Varnodel2.0%26x%3D1%23y"},
      {u"版 1", "/?qq=Varnodel%E7%89%88%201"},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.query);
    seen_.clear();
    version_.text = c.version;
    form_.Label3Click(&version_);
    form_.Button_UpdataClick(&version_);
    form_.Label15Click(&version_);
    form_.Label7Click(&version_);
    // The outer parentheses are needed because the preprocessor would split the macro argument at
    // the commas inside the braces.
    EXPECT_EQ(seen_.urls(),
              (Lines{maker + c.query, maker + c.query, build_settings::kUrlOmbrisel + c.query,
                     build_settings::kUrlPendrowe + c.query}));
  }
}

TEST_F(FormHandlersTest, PlaceholdersShowTheNoticeThenOpenTheShopThroughButton1) {
  const std::string notice = std::string("欢迎订制该功能 QQ") + build_settings::kQqCustom;
  form_.Button6Click(nullptr);
  form_.Button3Click(nullptr);
  form_.Button_WebClick(nullptr);
  using Kind = platform::ScopedDesktopRecorder::Kind;
  // The shop address after each notice comes from hot_, whose click runs Button1Click. The web
  // button opens its address with no notice.
  const std::vector<std::pair<Kind, std::string>> expected = {
      {Kind::kMessage, notice},
      {Kind::kUrl, build_settings::kUrlShopHot},
      {Kind::kMessage, notice},
      {Kind::kUrl, build_settings::kUrlShopHot},
      {Kind::kUrl, build_settings::kUrlShopWeb}};
  std::vector<std::pair<Kind, std::string>> got;
  for (const auto& e : seen_.events()) got.emplace_back(e.kind, e.text);
  EXPECT_EQ(got, expected);
}

TEST_F(FormHandlersTest, CloseButtonClosesTheWindow) {
  form_.Button_CloseClick(nullptr);
  EXPECT_EQ(window_.closes, 1);
}

TEST_F(FormHandlersTest, AnErrorEscapingAHandlerReachesTheDefaultErrorReport) {
  TForm1::RunHandler([] { throw std::runtime_error("the query is closed"); });
  // A handler that returns normally adds no report, so only the first one is expected below.
  TForm1::RunHandler([] {});
  EXPECT_EQ(seen_.error_reports(), Lines{"the query is closed"});
  EXPECT_EQ(seen_.events()[0].caption, "Tovrane V1.0");
}

TEST(FormTextTest, BrokenUtf16BecomesReplacementCharacters) {
  // A lone high surrogate becomes U+FFFD, which is EF BF BD in UTF-8. The literals are split
  // because b and a are hex digits and would be read as part of the escape.
  EXPECT_EQ(ui::ToUtf8(u"a\xD800"
                       u"b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(ui::ToUtf8(u"😀"), "😀");
  EXPECT_EQ(ui::ToUtf16("\xFF"
                        "a"),
            u"\uFFFD"
            u"a");
  EXPECT_EQ(ui::ToUtf16("宋体😀"), u"宋体😀");
}

}  // namespace
