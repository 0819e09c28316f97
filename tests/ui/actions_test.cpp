// The input box, the result actions, the links and the placeholder buttons as the user meets
// them: keys and clicks go through Qt's event path to the shown window, and the message boxes,
// opened addresses and the clipboard are recorded.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QTabBar>
#include <QTest>
#include <QTextCursor>
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "platform/clipboard.h"
#include "platform/desktop.h"
#include "platform/module_resources.h"
#include "platform/qt/qt_clipboard.h"
#include "resources/module_resource_table.h"
#include "tests/ui/ui_test_support.h"
#include "ui/qt/qt_form1.h"

namespace {

using kelmora_test::Utf8;
using Kind = platform::ScopedDesktopRecorder::Kind;
using Lines = std::vector<std::string>;
using Mode = platform::ScopedClipboardRecorder::Mode;

const std::string kDigitsOnly = "只能输入数字";
const std::string kWrongNumber = "请输入正确的手机号码！";
const std::string kSelectFirst = "请选择一条信息再复制！";
const std::string kCopied = "该信息已经拷贝到剪切板.";
const std::string kCopyFailed = "复制失败,请稍后再试！";
const std::string kPrompt = "请输入手机号码(支持电信、移动、联通)";

constexpr std::array<std::byte, 4> kFakeDatabase = {std::byte{'J'}, std::byte{'e'}, std::byte{'t'},
                                                    std::byte{'4'}};
const platform::ModuleResource kFakeTable[] = {{"MDB", "_", 2052, kFakeDatabase}};

enum Page { kQueryPage = 0, kBatchPage = 1, kSegmentPage = 2, kAboutPage = 3 };

// A shown, active window over a stand-in database (these handlers never query), with the
// desktop and the clipboard recorded.
class WindowActionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kelmora_test::EnsureApplication(); }

  explicit WindowActionsTest(std::span<const platform::ModuleResource> table = kFakeTable)
      : resources_(table) {
    form_.emplace();
    form_->show();
    QApplication::setActiveWindow(&*form_);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&*form_));
    EXPECT_TRUE(seen_.events().empty());
  }
  ~WindowActionsTest() override {
    if (form_->isVisible()) form_->close();
  }

  ui::QtForm1& form() { return *form_; }
  QLineEdit& box() { return *form_->searchkeyword; }

  // The box focused as a click would, then its text and caret set without the click's clearing.
  void FocusBox(const std::string& text, int caret) {
    box().setFocus(Qt::MouseFocusReason);
    box().setText(QString::fromStdString(text));
    box().setCursorPosition(caret);
  }

  // A key press and release as the keyboard delivers it to the focused control.
  void Press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::sendKeyEvent(QTest::Click, target, static_cast<Qt::Key>(key), text, mods);
  }

  std::string MemoText() const { return Utf8(form_->Memo_Info->toPlainText()); }

  kelmora_test::ScratchRuntime runtime_;
  platform::ScopedModuleResources resources_;
  platform::ScopedDesktopRecorder seen_;
  platform::ScopedClipboardRecorder clipboard_{"held before"};
  std::optional<ui::QtForm1> form_;
};

// --- The box's key filter --------------------------------------------------------------------

struct KeyCase {
  const char* what;
  int key;
  Qt::KeyboardModifiers mods;
  QString text;     // what the keyboard layer reports as typed
  std::string box;  // the box's text afterwards; it starts as "138" with the caret after "13"
  int caret;        // the caret afterwards
  int refusals;     // "只能输入数字" shown this many times
};

const QString kNone;
const KeyCase kKeyCases[] = {
    {"digit", Qt::Key_5, Qt::NoModifier, "5", "1358", 3, 0},
    {"keypad digit", Qt::Key_9, Qt::KeypadModifier, "9", "1398", 3, 0},
    {"backspace", Qt::Key_Backspace, Qt::NoModifier, "\b", "18", 1, 0},
    {"letter", Qt::Key_A, Qt::NoModifier, "a", "138", 2, 1},
    {"capital", Qt::Key_A, Qt::ShiftModifier, "A", "138", 2, 1},
    {"space", Qt::Key_Space, Qt::NoModifier, " ", "138", 2, 1},
    {"hyphen", Qt::Key_Minus, Qt::NoModifier, "-", "138", 2, 1},
    {"plus", Qt::Key_Plus, Qt::ShiftModifier, "+", "138", 2, 1},
    {"full-width one", 0, Qt::NoModifier, QString(QChar(0xFF11)), "138", 2, 1},
    {"Chinese character", 0, Qt::NoModifier, QString::fromUtf8("中"), "138", 2, 1},
    {"escape", Qt::Key_Escape, Qt::NoModifier, "\x1b", "138", 2, 1},
    // Ctrl chords as the X server reports them (control code) and as a plain letter.
    {"ctrl+c", Qt::Key_C, Qt::ControlModifier, "\x03", "138", 2, 1},
    {"ctrl+v", Qt::Key_V, Qt::ControlModifier, "v", "138", 2, 1},
    {"ctrl+x", Qt::Key_X, Qt::ControlModifier, "\x18", "138", 2, 1},
    {"ctrl+z", Qt::Key_Z, Qt::ControlModifier, "z", "138", 2, 1},
    {"ctrl+a", Qt::Key_A, Qt::ControlModifier, "\x01", "138", 2, 1},
    {"ctrl+enter types a line feed", Qt::Key_Return, Qt::ControlModifier, "\r", "138", 2, 1},
    {"ctrl+backspace types 127", Qt::Key_Backspace, Qt::ControlModifier, "\x7f", "138", 2, 1},
    {"ctrl+h is a backspace", Qt::Key_H, Qt::ControlModifier, "\x08", "18", 1, 0},
    {"alt+letter", Qt::Key_X, Qt::AltModifier, "x", "138", 2, 1},
    // Keys that type nothing pass by the filter and do what they always do.
    {"delete", Qt::Key_Delete, Qt::NoModifier, "\x7f", "13", 2, 0},
    {"left", Qt::Key_Left, Qt::NoModifier, kNone, "138", 1, 0},
    {"end", Qt::Key_End, Qt::NoModifier, kNone, "138", 3, 0},
    {"shift+insert pastes nothing", Qt::Key_Insert, Qt::ShiftModifier, kNone, "138", 2, 0},
    {"ctrl+digit", Qt::Key_1, Qt::ControlModifier, "1", "138", 2, 0},
    // One event can carry several characters: each is judged and refused on its own.
    {"two characters", 0, Qt::NoModifier, "5a", "1358", 3, 1},
    {"surrogate pair is two codes", 0, Qt::NoModifier, QString::fromUtf8("😀"), "138", 2, 2},
};

TEST_F(WindowActionsTest, KeyFilterLetsDigitsBackspaceAndEnterThrough) {
  QGuiApplication::clipboard()->setText("999");
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.what);
    FocusBox("138", 2);
    seen_.clear();
    Press(c.key, c.mods, c.text);
    EXPECT_EQ(Utf8(box().text()), c.box);
    EXPECT_EQ(box().cursorPosition(), c.caret);
    EXPECT_EQ(seen_.messages(), Lines(c.refusals, kDigitsOnly));
    EXPECT_EQ(QApplication::focusWidget(), &box());
  }
  EXPECT_EQ(clipboard_.set_calls(), 0);
}

TEST_F(WindowActionsTest, AHyphenAmongElevenDigitsIsRefusedOnce) {
  FocusBox("", 0);
  QTest::keyClicks(&box(), "138-00138000");
  EXPECT_EQ(Utf8(box().text()), "13800138000");
  EXPECT_EQ(seen_.messages(), Lines{kDigitsOnly});
}

TEST_F(WindowActionsTest, InputMethodTextIsFilteredCharacterByCharacter) {
  struct Case {
    QString commit;
    std::string box;
    int refusals;
  };
  const Case cases[] = {
      {"12", "13812", 0},
      {"1a2", "13812", 1},
      {QString::fromUtf8("中文"), "138", 2},
      {QString::fromUtf8("１２"), "138", 2},  // full-width digits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.commit));
    FocusBox("138", 3);
    seen_.clear();
    QInputMethodEvent event;
    event.setCommitString(c.commit);
    QApplication::sendEvent(&box(), &event);
    EXPECT_EQ(Utf8(box().text()), c.box);
    EXPECT_EQ(seen_.messages(), Lines(c.refusals, kDigitsOnly));
  }
}

TEST_F(WindowActionsTest, ThePasteCommandIsNotFiltered) {
  QGuiApplication::clipboard()->setText("12ab");
  FocusBox("", 0);
  box().paste();  // what the context menu's Paste does
  EXPECT_EQ(Utf8(box().text()), "12ab");
  EXPECT_TRUE(seen_.events().empty());
}

// --- Pasting into the box, and the box's context menu ----------------------------------------

// The box's context menu as a right click opens it; the caller closes it.
QMenu* OpenBoxMenu(QLineEdit& box) {
  const QPoint at(5, 5);
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, box.mapToGlobal(at));
  QApplication::sendEvent(&box, &event);
  return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// An entry of the toolkit's edit menu, by its English text ("&Copy"), which the menu shows
// translated and followed by its shortcut.
QAction* Entry(const QMenu& menu, const char* english) {
  const QString shown = QCoreApplication::translate("QLineEdit", english);
  for (QAction* action : menu.actions()) {
    if (action->text().startsWith(shown)) return action;
  }
  return nullptr;
}

struct PasteCase {
  const char* what;
  QString clipboard;
  std::string before;  // the box's text, the caret at `caret`
  int caret;
  std::string after;  // the box's text and caret after Paste
  int caret_after;
};

const PasteCase kPasteCases[] = {
    {"a number and a line feed", "15912345678\n", "", 0, "15912345678", 11},
    {"a number and CR LF", "15912345678\r\n", "", 0, "15912345678", 11},
    {"two numbers on two lines", "15912345678\r\n13800138000", "", 0, "15912345678", 11},
    {"a carriage return alone ends the line too", "1591234\r5678", "", 0, "1591234", 7},
    {"into the middle of digits", "9\n8", "138", 2, "1398", 3},
    {"an empty first line pastes nothing", "\n15912345678", "138", 1, "138", 1},
    {"one line as it is", "1591234abc", "", 0, "1591234abc", 10},
};

// The darkest ink of an entry as the menu draws it: text is dark, a greyed entry's light.
int DarkestInk(QMenu& menu, QAction* entry) {
  const QImage drawn = menu.grab().toImage();
  const QRect row = menu.actionGeometry(entry) & drawn.rect();
  int darkest = 255;
  for (int y = row.top(); y <= row.bottom(); ++y) {
    for (int x = row.left(); x <= row.right(); ++x) {
      const QColor c = drawn.pixelColor(x, y);
      darkest = std::min(darkest, (c.red() + c.green() + c.blue()) / 3);
    }
  }
  return darkest;
}

// As in a Windows edit's menu, copying, cutting and deleting are offered only for a selection,
// and the entries not offered are drawn grey: the window's skin colours all text, and it must
// not colour the greyed entries like the others.
TEST_F(WindowActionsTest, TheBoxMenuOffersCopyAndCutOnlyForASelection) {
  struct Case {
    const char* what;
    int from, length;  // the selection; length 0: none, the caret at `from`
    bool offered;
  };
  const Case cases[] = {{"nothing selected", 2, 0, false},
                        {"two digits selected", 0, 2, true},
                        {"all selected", 0, 3, true}};
  QGuiApplication::clipboard()->setText("1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FocusBox("138", c.from);
    if (c.length > 0) box().setSelection(c.from, c.length);
    QMenu* menu = OpenBoxMenu(box());
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(Entry(*menu, "&Paste"), nullptr);
    EXPECT_TRUE(Entry(*menu, "&Paste")->isEnabled());
    const int offered_ink = DarkestInk(*menu, Entry(*menu, "&Paste"));
    EXPECT_LT(offered_ink, 90);
    for (const char* name : {"&Copy", "Cu&t", "Delete"}) {
      SCOPED_TRACE(name);
      ASSERT_NE(Entry(*menu, name), nullptr);
      EXPECT_EQ(Entry(*menu, name)->isEnabled(), c.offered);
      const int ink = DarkestInk(*menu, Entry(*menu, name));
      if (c.offered) {
        EXPECT_LT(ink, 90);
      } else {
        EXPECT_GT(ink, offered_ink + 40) << "drawn like an entry on offer";
      }
    }
    menu->close();
  }
  EXPECT_EQ(Utf8(box().text()), "138");
  EXPECT_TRUE(seen_.events().empty());
}

// --- Clicks and focus on the box ----------------------------------------------------------

TEST_F(WindowActionsTest, ClicksEmptyTheBoxAndTabSelectsAll) {
  EXPECT_EQ(Utf8(box().text()), kPrompt);
  EXPECT_FALSE(form().Button_Search->isDefault());

  QTest::mouseClick(&box(), Qt::LeftButton);  // the prompt goes
  EXPECT_EQ(Utf8(box().text()), "");
  EXPECT_TRUE(form().Button_Search->isDefault());

  box().setText("13800138000");
  QTest::mouseClick(&box(), Qt::LeftButton);  // digits go too
  EXPECT_EQ(Utf8(box().text()), "");

  box().setText("13800138000");
  QTest::mouseDClick(&box(), Qt::LeftButton);
  EXPECT_EQ(Utf8(box().text()), "");

  box().setText("13800138000");
  QTest::mouseClick(&box(), Qt::RightButton);  // the context menu's button keeps the text
  EXPECT_EQ(Utf8(box().text()), "13800138000");
  EXPECT_TRUE(seen_.events().empty());
}

TEST_F(WindowActionsTest, TabEntrySelectsTheTextAndMakesTheQueryButtonDefault) {
  form().Button_Search->setFocus(Qt::OtherFocusReason);
  EXPECT_FALSE(form().Button_Search->isDefault());
  Press(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), &box());
  EXPECT_EQ(Utf8(box().text()), kPrompt);
  EXPECT_EQ(Utf8(box().selectedText()), kPrompt);
  EXPECT_TRUE(form().Button_Search->isDefault());
  Press(Qt::Key_1, Qt::NoModifier, "1");  // the first digit replaces the prompt
  EXPECT_EQ(Utf8(box().text()), "1");
  EXPECT_TRUE(seen_.events().empty());
}

TEST_F(WindowActionsTest, TheQueryButtonStaysDefaultWhenItHadAndLostTheFocus) {
  box().setFocus(Qt::MouseFocusReason);
  Press(Qt::Key_Backtab, Qt::ShiftModifier);  // the box's neighbour is the query button
  ASSERT_EQ(QApplication::focusWidget(), form().Button_Search);
  form().Memo_Info->setFocus(Qt::MouseFocusReason);
  form().PageControl1->tabBar()->setFocus(Qt::OtherFocusReason);
  EXPECT_TRUE(form().Button_Search->isDefault());
  box().setText("123");
  Press(Qt::Key_Return, Qt::NoModifier, "\r");
  EXPECT_EQ(seen_.messages(), Lines{kWrongNumber});
}

// --- Enter -----------------------------------------------------------------------------------

struct EnterCase {
  const char* what;
  bool box_focused_before;  // the box has had the focus once
  Page page;
  QWidget* (*focus)(ui::QtForm1&);
  Qt::KeyboardModifiers mods;
  int queries;  // Button_Search clicked (its "wrong number" message)
  Lines other;  // other messages
  Lines urls;
  std::string memo;  // Memo_Info afterwards (it starts as "x")
};

QWidget* OnBox(ui::QtForm1& f) { return f.searchkeyword; }
QWidget* OnTabs(ui::QtForm1& f) { return f.PageControl1->tabBar(); }
QWidget* OnMemo(ui::QtForm1& f) { return f.Memo_Info; }
QWidget* OnSearch(ui::QtForm1& f) { return f.Button_Search; }
QWidget* OnClear(ui::QtForm1& f) { return f.Button2; }
QWidget* OnWeb(ui::QtForm1& f) { return f.Button_Web; }
QWidget* OnVersion(ui::QtForm1& f) { return f.Edit_SoftVer; }
QWidget* OnRadio(ui::QtForm1& f) { return f.RadioButton1; }

const EnterCase kEnterCases[] = {
    {"before: tabs", false, kQueryPage, OnTabs, Qt::NoModifier, 0, {}, {}, "x"},
    {"before: memo", false, kQueryPage, OnMemo, Qt::NoModifier, 0, {}, {}, "x\n"},
    {"before: query button", false, kQueryPage, OnSearch, Qt::NoModifier, 0, {}, {}, "x"},
    {"before: a button is clicked", false, kQueryPage, OnClear, Qt::NoModifier, 0, {}, {}, ""},
    {"after: box", true, kQueryPage, OnBox, Qt::NoModifier, 1, {}, {}, "x"},
    {"after: box, keypad", true, kQueryPage, OnBox, Qt::KeypadModifier, 1, {}, {}, "x"},
    {"after: box, shift", true, kQueryPage, OnBox, Qt::ShiftModifier, 0, {}, {}, "x"},
    {"after: box, alt", true, kQueryPage, OnBox, Qt::AltModifier, 0, {}, {}, "x"},
    {"after: tabs", true, kQueryPage, OnTabs, Qt::NoModifier, 1, {}, {}, "x"},
    {"after: memo", true, kQueryPage, OnMemo, Qt::NoModifier, 0, {}, {}, "x\n"},
    {"after: query button once", true, kQueryPage, OnSearch, Qt::NoModifier, 1, {}, {}, "x"},
    {"after: clear button", true, kQueryPage, OnClear, Qt::NoModifier, 0, {}, {}, ""},
    {"after: shop button",
     true,
     kQueryPage,
     OnWeb,
     Qt::NoModifier,
     0,
     {},
     {build_settings::kUrlShopWeb},
     "x"},
    {"after: batch page", true, kBatchPage, OnTabs, Qt::NoModifier, 0, {}, {}, "x"},
    {"after: segment page", true, kSegmentPage, OnRadio, Qt::NoModifier, 0, {}, {}, "x"},
    {"after: about page", true, kAboutPage, OnVersion, Qt::NoModifier, 0, {}, {}, "x"},
};

TEST_F(WindowActionsTest, EnterRunsTheQueryOnlyAfterTheBoxHadTheFocus) {
  for (const EnterCase& c : kEnterCases) {
    SCOPED_TRACE(c.what);
    form().close();
    form_.emplace();  // a fresh window: the default flag never goes back
    form().show();
    QApplication::setActiveWindow(&form());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form()));
    EXPECT_FALSE(form().Button_Search->isDefault());
    box().setText("123");
    form().Memo_Info->setPlainText("x");
    form().Memo_Info->moveCursor(QTextCursor::End);
    if (c.box_focused_before) box().setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(form().Button_Search->isDefault(), c.box_focused_before);
    form().PageControl1->setCurrentIndex(c.page);
    c.focus(form())->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), c.focus(form()));
    seen_.clear();

    Press(Qt::Key_Return, c.mods, "\r");
    Lines messages(static_cast<std::size_t>(c.queries), kWrongNumber);
    messages.insert(messages.end(), c.other.begin(), c.other.end());
    EXPECT_EQ(seen_.messages(), messages);
    EXPECT_EQ(seen_.urls(), c.urls);
    EXPECT_EQ(MemoText(), c.memo);
    form().close();
  }
}

TEST_F(WindowActionsTest, ShowingTheWindowDoesNotMakeTheQueryButtonDefault) {
  // Whatever control the window gives the focus to first, Enter there runs no query.
  EXPECT_FALSE(form().Button_Search->isDefault());
  box().setText("123");
  Press(Qt::Key_Return, Qt::NoModifier, "\r");
  EXPECT_TRUE(seen_.messages().empty());
}

// --- However the focus first arrives -----------------------------------------------------

enum class Step {
  kClickBox,     // a left click into the box
  kTabIntoBox,   // the Tab key from the query button, its neighbour
  kActivate,     // the window becomes the active one (a click on its frame, a window manager)
  kLeaveWindow,  // another window becomes the active one
};

struct ArrivalCase {
  const char* what;
  std::vector<Step> steps;  // from a fresh window shown behind another, active one
};

const ArrivalCase kArrivalCases[] = {
    {"click into the inactive window, then it becomes active", {Step::kClickBox, Step::kActivate}},
    {"active first, then the click", {Step::kActivate, Step::kClickBox}},
    {"click, activation, a second click", {Step::kClickBox, Step::kActivate, Step::kClickBox}},
    {"click, away to another window and back",
     {Step::kActivate, Step::kClickBox, Step::kLeaveWindow, Step::kActivate}},
    {"Tab into the box, away to another window and back",
     {Step::kActivate, Step::kTabIntoBox, Step::kLeaveWindow, Step::kActivate}},
    {"click while inactive twice over",
     {Step::kClickBox, Step::kActivate, Step::kLeaveWindow, Step::kClickBox, Step::kActivate}},
};

// --- Copy and clear ----------------------------------------------------------------------

struct CopyCase {
  const char* what;
  QString memo;
  int select_from, select_to;  // a selection the user made before clicking, if any
  Mode mode;
  std::string message;
  std::optional<std::string> clipboard;  // afterwards
};

const CopyCase kCopyCases[] = {
    {"empty", "", 0, 0, Mode::kAccept, kSelectFirst, "held before"},
    {"two lines", "a\nb", 0, 0, Mode::kAccept, kCopied, "a\r\nb"},
    {"three characters selected", "所查号码:13800138000\n卡 类 型:GSM", 2, 5, Mode::kAccept,
     kCopied, "所查号码:13800138000\r\n卡 类 型:GSM"},
    {"only spaces", "  ", 0, 0, Mode::kAccept, kCopied, "  "},
    {"only line breaks", "\n\n", 0, 0, Mode::kAccept, kCopied, "\r\n\r\n"},
    {"line break typed with shift", QString("a") + QChar::LineSeparator + "b", 0, 0, Mode::kAccept,
     kCopied, "a\r\nb"},
    {"no-break space kept", QString("a") + QChar(0xA0) + "b", 0, 0, Mode::kAccept, kCopied,
     "a\xc2\xa0"
     "b"},
    {"clipboard refuses", "a\nb", 0, 0, Mode::kRefuse, kCopyFailed, "held before"},
    {"clipboard taken back", "a\nb", 0, 0, Mode::kLoseSilent, kCopyFailed, "held before"},
};

TEST_F(WindowActionsTest, CopyPutsTheWholeMemoOnTheClipboardAndChecksIt) {
  for (const CopyCase& c : kCopyCases) {
    SCOPED_TRACE(c.what);
    platform::ScopedClipboardRecorder clipboard("held before");
    clipboard.set_mode(c.mode);
    form().Memo_Info->setPlainText(c.memo);
    QTextCursor cursor = form().Memo_Info->textCursor();
    cursor.setPosition(c.select_from);
    cursor.setPosition(c.select_to, QTextCursor::KeepAnchor);
    form().Memo_Info->setTextCursor(cursor);
    seen_.clear();

    form().Button_Copy->click();
    EXPECT_EQ(seen_.messages(), Lines{c.message});
    EXPECT_EQ(clipboard.content(), c.clipboard);
    QString raw = c.memo;
    raw.replace('\n', QChar::ParagraphSeparator);
    EXPECT_EQ(Utf8(form().Memo_Info->document()->toRawText()), Utf8(raw));  // memo unchanged
    if (!c.memo.isEmpty()) {
      const QTextCursor after = form().Memo_Info->textCursor();
      EXPECT_EQ(after.selectionStart(), 0);
      EXPECT_EQ(after.selectionEnd(), static_cast<int>(c.memo.size()));
    } else {
      EXPECT_EQ(clipboard.set_calls(), 0);
    }
  }
}

TEST_F(WindowActionsTest, CopyReachesTheDesktopClipboard) {
  platform::ScopedClipboardRecorder scope;  // put back the real one just below, for this scope
  platform::InstallQtClipboard();
  QGuiApplication::clipboard()->setText("held before");
  form().Memo_Info->setPlainText("a\nb");
  form().Button_Copy->click();
  EXPECT_EQ(seen_.messages(), Lines{kCopied});
  EXPECT_EQ(Utf8(QGuiApplication::clipboard()->text()), "a\r\nb");
}

TEST_F(WindowActionsTest, WithoutAClipboardTheCopyFails) {
  platform::Clipboard* const previous = platform::SetClipboard(nullptr);
  form().Memo_Info->setPlainText("a");
  form().Button_Copy->click();
  platform::SetClipboard(previous);
  EXPECT_EQ(seen_.messages(), Lines{kCopyFailed});
}

TEST_F(WindowActionsTest, ClearEmptiesTheMemoWithoutAsking) {
  form().Memo_Info->setPlainText("a\nb");
  form().Button2->click();
  EXPECT_EQ(MemoText(), "");
  form().Button2->click();  // on an empty memo: nothing
  EXPECT_EQ(MemoText(), "");
  EXPECT_TRUE(seen_.events().empty());
  form().Button_Copy->click();
  EXPECT_EQ(seen_.messages(), Lines{kSelectFirst});
  EXPECT_EQ(clipboard_.content(), "held before");
}

// --- Links and placeholders ---------------------------------------------------------------

std::string WithVersion(const char* site, const std::string& encoded_version) {
  return std::string(site) + "/?qq=Varnodel" + encoded_version;
}

TEST_F(WindowActionsTest, LinksCarryTheVersionEncodedAndShopLinksNone) {
  struct Version {
    std::optional<QString> typed;  // nullopt: the field as stored in the layout
    std::string encoded;
  };
  const Version versions[] = {
      {std::nullopt, "1.0.20130320"},
      {"2.5", "2.5"},
      {"", ""},
      {"1.0 beta", "1.0%20beta"},
      {"1.0&x=1#top", "1.0%26x%3D1%23top"},
      {"a/b?c%d", "a%2Fb%3Fc%25d"},
      {"~-._", "~-._"},
      {QString::fromUtf8("版本"), "%E7%89%88%E6%9C%AC"},
  };
  for (const Version& v : versions) {
    SCOPED_TRACE(v.encoded);
    if (v.typed) form().Edit_SoftVer->setText(*v.typed);
    seen_.clear();
    form().PageControl1->setCurrentIndex(kAboutPage);  // where Label3 is
    QTest::mouseClick(form().Label3, Qt::LeftButton);
    form().Button_Updata->click();
    QTest::mouseClick(form().Label15, Qt::LeftButton);
    QTest::mouseClick(form().Label7, Qt::LeftButton);
    form().PageControl1->setCurrentIndex(kQueryPage);
    form().Button_Web->click();
    form().Button1->click();
    EXPECT_EQ(seen_.urls(), (Lines{WithVersion(build_settings::kUrlMaker, v.encoded),
                                   WithVersion(build_settings::kUrlMaker, v.encoded),
                                   WithVersion(build_settings::kUrlOmbrisel, v.encoded),
                                   WithVersion(build_settings::kUrlPendrowe, v.encoded),
                                   build_settings::kUrlShopWeb, build_settings::kUrlShopHot}));
    EXPECT_TRUE(seen_.messages().empty());
  }
}

TEST_F(WindowActionsTest, APressOutsideALabelOpensNothing) {
  QTest::mousePress(form().Label15, Qt::LeftButton);
  QTest::mouseRelease(form().Label15, Qt::LeftButton, Qt::NoModifier,
                      QPoint(form().Label15->width() + 5, 1));
  QTest::mouseClick(form().Label7, Qt::RightButton);
  EXPECT_TRUE(seen_.events().empty());
}

TEST_F(WindowActionsTest, PlaceholderButtonsShowTheNoticeThenOpenTheShop) {
  const std::string notice = std::string("欢迎订制该功能 QQ") + build_settings::kQqCustom;
  form().PageControl1->setCurrentIndex(kBatchPage);
  form().Button6->click();
  form().Button6->click();
  form().PageControl1->setCurrentIndex(kSegmentPage);
  form().Button3->click();
  std::vector<std::pair<Kind, std::string>> events;
  for (const auto& e : seen_.events()) events.emplace_back(e.kind, e.text);
  const std::pair<Kind, std::string> shown{Kind::kMessage, notice};
  const std::pair<Kind, std::string> opened{Kind::kUrl, build_settings::kUrlShopHot};
  EXPECT_EQ(events, (std::vector<std::pair<Kind, std::string>>{shown, opened, shown, opened, shown,
                                                               opened}));
  for (const auto& e : seen_.events()) {
    if (e.kind == Kind::kMessage) {
      EXPECT_EQ(e.caption, platform::ApplicationTitle());
    }
  }
}

TEST_F(WindowActionsTest, ButtonsWithoutAHandlerDoNothing) {
  for (QPushButton* button : {form().Button4, form().Button5, form().Button7}) {
    button->click();
  }
  EXPECT_TRUE(seen_.events().empty());
}

TEST_F(WindowActionsTest, CloseButtonClosesLikeTheTitleBar) {
  ASSERT_TRUE(kelmora_test::Exists(runtime_.database()));
  form().Button_Close->click();
  EXPECT_FALSE(form().isVisible());
  EXPECT_FALSE(kelmora_test::Exists(runtime_.database()));
  EXPECT_TRUE(seen_.events().empty());
}

// The database the program embeds, for the handlers that query it.
class WindowActionsOverDatabaseTest : public WindowActionsTest {
 protected:
  WindowActionsOverDatabaseTest() : WindowActionsTest(kelmora_resources::ModuleResourceTable()) {}
};

TEST_F(WindowActionsOverDatabaseTest, CopyAfterTwoLookupsHoldsBothBlocks) {
  for (const char* number : {"13800138000", "18912345678"}) {
    box().setText(number);
    form().Button_Search->click();
  }
  form().Button_Copy->click();
  EXPECT_EQ(seen_.messages(), Lines{kCopied});
  const std::string rule(49, '-');
  EXPECT_EQ(clipboard_.content(),
            "所查号码:13800138000\r\n卡 类 型:GSM\r\n归属省份:北京\r\n归属城市:北京\r\n"
            "城市邮编:100000\r\n城市区号:010\r\n" +
                rule +
                "\r\n所查号码:18912345678\r\n卡 类 型:天翼\r\n归属省份:江苏\r\n归属城市:常州\r\n"
                "城市邮编:213000\r\n城市区号:0519\r\n" +
                rule);
}

// Enter runs the lookup once the box has had the focus, in whatever order the window became
// active and the box was entered.
TEST_F(WindowActionsOverDatabaseTest, EnterRunsTheLookupHoweverTheFocusFirstArrived) {
  QWidget elsewhere;  // the window that is active before ours
  elsewhere.resize(100, 100);
  elsewhere.show();
  const std::string rule(49, '-');
  const std::string block =
      "所查号码:13800138000\n卡 类 型:GSM\n归属省份:北京\n归属城市:北京\n城市邮编:100000\n"
      "城市区号:010\n" +
      rule;
  for (const ArrivalCase& c : kArrivalCases) {
    SCOPED_TRACE(c.what);
    form().close();
    form_.emplace();
    form().show();
    QApplication::setActiveWindow(&elsewhere);
    ASSERT_FALSE(form().isActiveWindow());
    seen_.clear();
    for (Step step : c.steps) {
      switch (step) {
        case Step::kClickBox:
          QTest::mouseClick(&box(), Qt::LeftButton);
          break;
        case Step::kTabIntoBox:
          form().Button_Search->setFocus(Qt::OtherFocusReason);
          Press(Qt::Key_Tab);
          break;
        case Step::kActivate:
          QApplication::setActiveWindow(&form());
          ASSERT_TRUE(QTest::qWaitForWindowActive(&form()));
          break;
        case Step::kLeaveWindow:
          QApplication::setActiveWindow(&elsewhere);
          break;
      }
    }
    ASSERT_EQ(QApplication::focusWidget(), &box());
    for (char digit : std::string("13800138000")) {
      Press(Qt::Key_0 + (digit - '0'), Qt::NoModifier, QString(QChar(digit)));
    }
    ASSERT_EQ(Utf8(box().text()), "13800138000");
    Press(Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_TRUE(seen_.messages().empty());
    EXPECT_EQ(MemoText(), block);
  }
}

TEST_F(WindowActionsOverDatabaseTest, HiddenRefreshReopensTheQueryOverTheWholeTable) {
  EXPECT_TRUE(form().Button_Refresh->isHidden());
  form().Button_Refresh->click();  // only code can click it
  ASSERT_EQ(form().form().ADOQuery1->SQL().lines().size(), 1u);
  EXPECT_EQ(form().form().ADOQuery1->SQL().lines()[0], "Select * from Phone");
  EXPECT_TRUE(form().form().ADOQuery1->active());
  EXPECT_FALSE(form().form().ADOQuery1->Eof());
  EXPECT_TRUE(seen_.events().empty());
  EXPECT_TRUE(form().Button_Refresh->isHidden());
}

// A Windows one-line edit keeps the first line of what is pasted; so does the box, and the
// lookup then finds the number that the box shows.
TEST_F(WindowActionsOverDatabaseTest, PasteKeepsOnlyTheFirstLine) {
  for (const PasteCase& c : kPasteCases) {
    SCOPED_TRACE(c.what);
    FocusBox(c.before, c.caret);
    QGuiApplication::clipboard()->setText(c.clipboard);
    QMenu* menu = OpenBoxMenu(box());
    ASSERT_NE(menu, nullptr);
    QAction* paste = Entry(*menu, "&Paste");
    ASSERT_NE(paste, nullptr);
    ASSERT_TRUE(paste->isEnabled());
    paste->trigger();
    menu->close();
    EXPECT_EQ(Utf8(box().text()), c.after);
    EXPECT_EQ(box().cursorPosition(), c.caret_after);
  }
  FocusBox("", 0);
  QGuiApplication::clipboard()->setText("15912345678\r\n");
  box().paste();
  form().Button_Search->click();
  EXPECT_EQ(MemoText(),
            "所查号码:15912345678\n卡 类 型:GSM\n归属省份:云南\n归属城市:文山\n"
            "城市邮编:663000\n城市区号:0876\n" +
                std::string(49, '-'));
  EXPECT_TRUE(seen_.events().empty());
}

}  // namespace
