// The Win32 window as its stored layout makes it, read back from the window itself: the class,
// parent, place, size, text and visibility of every control, the pages, the frame, the caption,
// the status bar, the font, the tab order and the link colours. The same table
// (ui/form/layout.h) is what the Qt window's layout test checks against.
//
// Runs under wine with its null graphics driver (tests/ui/wine_window.sh --headless), with the
// program's own resources linked in, so FormCreate writes the real database file.
#include <windows.h>
// The other Windows headers need windows.h before them.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "platform/desktop.h"
#include "ui/form/layout.h"
#include "ui/form/text.h"
#include "ui/win32/win32_form1.h"

namespace {

using ui::layout::Kind;

std::string Utf8(const std::wstring& text) {
  return ui::ToUtf8(std::u16string(text.begin(), text.end()));
}

std::wstring Wide(std::string_view utf8) {
  const std::u16string text = ui::ToUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

std::string TextOf(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return Utf8(text);
}

std::string ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return Utf8(name);
}

LONG_PTR StyleOf(HWND window) { return GetWindowLongPtrW(window, GWL_STYLE); }

// The screen's dpi that this run is for (ctest runs the suite in wine prefixes of 96, 144 and
// 192 dpi); the layout's 96-dpi pixels are expected scaled by it.
int ExpectedDpi() {
  const char* asked = std::getenv("KELMORA_EXPECT_DPI");
  return asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : 96;
}

// Rounded down, as the system scales: 469 rows at 150 % are 703.
int S(int length) { return length * ExpectedDpi() / 96; }

int At(int length, int dpi) { return length * dpi / 96; }

// The window's place and size in the client pixels of its parent.
RECT PlaceOf(HWND window) {
  RECT r = {};
  GetWindowRect(window, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void Pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Window class names match without regard to case; the system's own are spelled as here.
const char* ClassFor(Kind kind) {
  switch (kind) {
    case Kind::kPicture:
    case Kind::kLabel:
      return "Static";
    case Kind::kPageControl:
      return "SysTabControl32";
    case Kind::kGroupBox:
    case Kind::kButton:
    case Kind::kRadio:
      return "Button";
    case Kind::kEdit:
    case Kind::kMemo:
      return "Edit";
    case Kind::kStatusBar:
      return "msctls_statusbar32";
  }
  return "";
}

bool SameClass(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// One window for the whole suite: making it writes the database file, as the program does.
class Win32LayoutTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::SetApplicationTitle(build_settings::kApplicationTitle);
    INITCOMMONCONTROLSEX classes = {sizeof classes,
                                    ICC_TAB_CLASSES | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&classes);
    seen_ = new platform::ScopedDesktopRecorder;
    form_ = new ui::win32::Win32Form1(GetModuleHandleW(nullptr));
    form_->Show();
    Pump();
  }
  static void TearDownTestSuite() {
    SendMessageW(form_->handle(), WM_CLOSE, 0, 0);
    Pump();
    delete form_;
    delete seen_;
  }

  void SetUp() override { ShowPage(0); }

  static HWND Named(std::string_view name) {
    HWND handle = form_->Control(name);
    EXPECT_NE(handle, nullptr) << name;
    return handle;
  }
  // Turns to page `index` as a click on its tab does.
  static void ShowPage(int index) {
    SendMessageW(Named("PageControl1"), TCM_SETCURFOCUS, static_cast<WPARAM>(index), 0);
    Pump();
  }

  static platform::ScopedDesktopRecorder* seen_;
  static ui::win32::Win32Form1* form_;
};
platform::ScopedDesktopRecorder* Win32LayoutTest::seen_ = nullptr;
ui::win32::Win32Form1* Win32LayoutTest::form_ = nullptr;

BOOL CALLBACK Collect(HWND child, LPARAM into) {
  reinterpret_cast<std::vector<HWND>*>(into)->push_back(child);
  return TRUE;
}

TEST_F(Win32LayoutTest, StartsWithoutAnyMessageOrErrorReport) {
  EXPECT_TRUE(seen_->events().empty());
}

// The window knows its screen's dpi (it is not left to the system to stretch as a picture),
// and its client area is the layout's at that dpi: 650 x 469, 975 x 703, 1300 x 938.
TEST_F(Win32LayoutTest, TheWindowIsLaidOutForTheScreensDpi) {
  EXPECT_EQ(form_->dpi(), ExpectedDpi());
  RECT client = {};
  GetClientRect(form_->handle(), &client);
  struct Size {
    int dpi, width, height;
  };
  for (const Size& size : {Size{96, 650, 469}, Size{144, 975, 703}, Size{192, 1300, 938}}) {
    if (size.dpi != ExpectedDpi()) continue;
    EXPECT_EQ(client.right, size.width);
    EXPECT_EQ(client.bottom, size.height);
  }
  // The icons of the title bar and the task bar are drawn at their sizes for this dpi.
  for (const auto& [which, side] : {std::pair{ICON_SMALL, 16}, std::pair{ICON_BIG, 32}}) {
    SCOPED_TRACE(side);
    auto icon = reinterpret_cast<HICON>(SendMessageW(form_->handle(), WM_GETICON, which, 0));
    ASSERT_NE(icon, nullptr);
    ICONINFO info = {};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bitmap = {};
    GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, S(side));
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  }
}

// Whatever the dpi, nothing is cut off: every control lies inside its parent, the text of
// every button, radio button, label, tab and status panel fits in it in the window's font.
TEST_F(Win32LayoutTest, NothingIsClippedAtThisDpi) {
  HWND tab = Named("PageControl1");
  auto font = reinterpret_cast<HFONT>(SendMessageW(tab, WM_GETFONT, 0, 0));
  HDC dc = GetDC(form_->handle());
  HGDIOBJ old = SelectObject(dc, font);
  const auto extent = [dc](const std::string& utf8) {
    const std::wstring text = Wide(utf8);
    SIZE size = {};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return size;
  };
  for (const ui::layout::Control& c : ui::layout::Controls()) {
    SCOPED_TRACE(c.name);
    HWND w = Named(c.name);
    RECT inside = {};
    GetClientRect(GetParent(w), &inside);
    const RECT r = PlaceOf(w);
    EXPECT_GE(r.left, 0);
    EXPECT_GE(r.top, 0);
    EXPECT_LE(r.right, inside.right);
    EXPECT_LE(r.bottom, inside.bottom);
    const SIZE text = extent(ui::layout::InitialText(c));
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    switch (c.kind) {
      case Kind::kButton:
        EXPECT_LE(text.cx + S(8), width);
        EXPECT_LE(text.cy + S(4), height);
        break;
      case Kind::kRadio:  // the round mark and its gap before the text
        EXPECT_LE(text.cx + S(13) + S(4), width);
        EXPECT_LE(text.cy, height);
        break;
      case Kind::kLabel:
        EXPECT_LE(text.cx, width);
        EXPECT_LE(text.cy, height);
        break;
      case Kind::kEdit: {
        RECT field = {};
        GetClientRect(w, &field);
        EXPECT_LE(text.cy, field.bottom);
        break;
      }
      default:
        break;
    }
  }
  const auto pages = ui::layout::Pages();
  RECT band = {};
  GetClientRect(tab, &band);
  for (int i = 0; i < static_cast<int>(pages.size()); ++i) {
    SCOPED_TRACE(pages[static_cast<std::size_t>(i)].caption);
    RECT item = {};
    ASSERT_TRUE(SendMessageW(tab, TCM_GETITEMRECT, static_cast<WPARAM>(i),
                             reinterpret_cast<LPARAM>(&item)));
    EXPECT_LE(extent(std::string(pages[static_cast<std::size_t>(i)].caption)).cx,
              item.right - item.left);
    EXPECT_LE(item.right, band.right);
  }
  HWND bar = Named("StatusBar1");
  const auto panels = ui::layout::StatusPanels();
  for (std::size_t p = 0; p < panels.size(); ++p) {
    SCOPED_TRACE(p);
    RECT part = {};
    SendMessageW(bar, SB_GETRECT, p, reinterpret_cast<LPARAM>(&part));
    EXPECT_LE(extent(ui::layout::InitialText(panels[p])).cx, part.right - part.left);
    EXPECT_LE(extent(ui::layout::InitialText(panels[p])).cy, part.bottom - part.top);
  }
  SelectObject(dc, old);
  ReleaseDC(form_->handle(), dc);
}

// Moved to a monitor of another scale (WM_DPICHANGED), the window lays itself out again for
// it, in the place the system proposes, and coming back gives the same window to the pixel.
TEST_F(Win32LayoutTest, AMoveToAnotherScaleLaysTheWindowOutAgain) {
  std::vector<std::pair<HWND, RECT>> before;
  std::vector<HWND> children;
  EnumChildWindows(form_->handle(), &Collect, reinterpret_cast<LPARAM>(&children));
  for (HWND child : children) before.emplace_back(child, PlaceOf(child));
  RECT frame = {};
  GetWindowRect(form_->handle(), &frame);
  const int dpi = ExpectedDpi();
  const auto change = [&](int to) {
    RECT proposed = {frame.left + 10, frame.top + 10, frame.right, frame.bottom};
    SendMessageW(form_->handle(), 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(to, to),
                 reinterpret_cast<LPARAM>(&proposed));
    Pump();
  };
  const int other = dpi == 192 ? 96 : 192;
  change(other);
  EXPECT_EQ(form_->dpi(), other);
  RECT client = {};
  GetClientRect(form_->handle(), &client);
  EXPECT_EQ(client.right, At(ui::layout::kClientWidth, other));
  EXPECT_EQ(client.bottom, At(ui::layout::kClientHeight, other));
  RECT moved = {};
  GetWindowRect(form_->handle(), &moved);
  EXPECT_EQ(moved.left, frame.left + 10);
  EXPECT_EQ(moved.top, frame.top + 10);
  const RECT search = PlaceOf(Named("Button_Search"));
  EXPECT_EQ(search.left, At(292, other));
  EXPECT_EQ(search.right - search.left, At(75, other));
  auto font = reinterpret_cast<HFONT>(SendMessageW(Named("Memo_Info"), WM_GETFONT, 0, 0));
  LOGFONTW face = {};
  ASSERT_NE(GetObjectW(font, sizeof face, &face), 0);
  EXPECT_EQ(face.lfHeight, -At(ui::layout::kFontHeight, other));

  change(dpi);
  EXPECT_EQ(form_->dpi(), dpi);
  for (const auto& [child, place] : before) {
    const RECT now = PlaceOf(child);
    EXPECT_TRUE(EqualRect(&now, &place)) << TextOf(child) << " " << ClassOf(child);
  }
  SetWindowPos(form_->handle(), nullptr, frame.left, frame.top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  Pump();
  RECT back = {};
  GetWindowRect(form_->handle(), &back);
  EXPECT_TRUE(EqualRect(&back, &frame));
}

TEST_F(Win32LayoutTest, EveryControlHasItsClassParentPlaceTextAndVisibility) {
  std::vector<HWND> children;
  EnumChildWindows(form_->handle(), &Collect, reinterpret_cast<LPARAM>(&children));
  // Nothing beyond the stored controls and the group boxes that fill the pages.
  EXPECT_EQ(children.size(), ui::layout::Controls().size() + ui::layout::Pages().size());

  for (const ui::layout::Control& c : ui::layout::Controls()) {
    SCOPED_TRACE(c.name);
    HWND w = Named(c.name);
    ASSERT_NE(std::find(children.begin(), children.end(), w), children.end());
    EXPECT_PRED2(SameClass, ClassOf(w), ClassFor(c.kind));
    const LONG_PTR style = StyleOf(w);
    switch (c.kind) {
      case Kind::kButton:
        EXPECT_EQ(style & BS_TYPEMASK, BS_PUSHBUTTON);
        break;
      case Kind::kRadio:
        EXPECT_EQ(style & BS_TYPEMASK, BS_AUTORADIOBUTTON);
        break;
      case Kind::kEdit:
        EXPECT_EQ(style & ES_MULTILINE, 0);
        break;
      case Kind::kMemo:
        EXPECT_NE(style & ES_MULTILINE, 0);
        EXPECT_EQ((style & WS_VSCROLL) != 0, (c.options & ui::layout::kVScroll) != 0);
        break;
      default:
        break;
    }
    const HWND parent =
        c.parent == "TForm1" ? form_->handle() : form_->Control(std::string(c.parent));
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(GetParent(w), parent);

    const RECT r = PlaceOf(w);
    EXPECT_EQ(r.left, S(c.left));
    EXPECT_EQ(r.top, S(c.top));
    if (c.kind == Kind::kLabel) {
      // Labels size themselves to their text from their stored place, and stay inside.
      RECT inside = {};
      GetClientRect(parent, &inside);
      EXPECT_GE(r.right - r.left, S(c.width));
      EXPECT_GE(r.bottom - r.top, S(c.height));
      EXPECT_LE(r.bottom - r.top, S(c.height + 6));
      EXPECT_LE(r.right, inside.right);
    } else {
      EXPECT_EQ(r.right - r.left, S(c.width));
      EXPECT_EQ(r.bottom - r.top, S(c.height));
    }
    if (c.kind != Kind::kPageControl && c.kind != Kind::kStatusBar) {
      EXPECT_EQ(TextOf(w), ui::layout::InitialText(c));
    }
    EXPECT_EQ((style & WS_VISIBLE) == 0, (c.options & ui::layout::kHidden) != 0);
  }
}

TEST_F(Win32LayoutTest, PagesComeInTabOrderWithTheirCaptionsAndFillingGroupBoxes) {
  HWND tab = Named("PageControl1");
  const auto pages = ui::layout::Pages();
  ASSERT_EQ(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0), static_cast<LRESULT>(pages.size()));
  EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 0);
  // Where the tab control shows a page, in the window's client pixels.
  RECT display = {};
  GetClientRect(tab, &display);
  SendMessageW(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
  MapWindowPoints(tab, form_->handle(), reinterpret_cast<POINT*>(&display), 2);

  for (int i = 0; i < static_cast<int>(pages.size()); ++i) {
    const ui::layout::Page& want = pages[static_cast<std::size_t>(i)];
    SCOPED_TRACE(want.name);
    wchar_t caption[64] = {};
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    item.pszText = caption;
    item.cchTextMax = 64;
    ASSERT_TRUE(
        SendMessageW(tab, TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item)));
    EXPECT_EQ(Utf8(caption), want.caption);

    HWND box = Named(want.group_box);
    EXPECT_PRED2(SameClass, ClassOf(box), "Button");
    EXPECT_EQ(StyleOf(box) & BS_TYPEMASK, BS_GROUPBOX);
    EXPECT_EQ(GetParent(box), form_->handle());
    EXPECT_TRUE(TextOf(box).empty());
    const RECT r = PlaceOf(box);
    EXPECT_EQ(r.left, display.left);
    EXPECT_EQ(r.top, display.top);
    EXPECT_EQ(r.right - r.left, S(ui::layout::kGroupBoxWidth));
    EXPECT_EQ(r.bottom - r.top, S(ui::layout::kGroupBoxHeight));

    // Turning to a page shows its group box and only that one.
    ShowPage(i);
    EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), i);
    for (const ui::layout::Page& other : pages) {
      EXPECT_EQ(IsWindowVisible(Named(other.group_box)) != 0, other.name == want.name)
          << other.name;
    }
  }
}

TEST_F(Win32LayoutTest, FrameIsFixedWithCloseOnlyAndCentredWhenFirstShown) {
  const LONG_PTR style = StyleOf(form_->handle());
  EXPECT_NE(style & WS_CAPTION, 0);
  EXPECT_NE(style & WS_SYSMENU, 0);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
  RECT client = {};
  GetClientRect(form_->handle(), &client);
  EXPECT_EQ(client.right, S(ui::layout::kClientWidth));
  EXPECT_EQ(client.bottom, S(ui::layout::kClientHeight));

  RECT area = {};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  RECT frame = {};
  GetWindowRect(form_->handle(), &frame);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  EXPECT_EQ(frame.left, area.left + (area.right - area.left - width) / 2);
  EXPECT_EQ(frame.top, area.top + (area.bottom - area.top - height) / 2);
}

TEST_F(Win32LayoutTest, CaptionIsProductTextAndVersion) {
  EXPECT_EQ(TextOf(form_->handle()), "Kelmora[离线个人版] 1.0.20130320");
  EXPECT_EQ(platform::ApplicationTitle(), "Tovrane V1.0");
}

TEST_F(Win32LayoutTest, StatusBarHasTwoPanelsTheLastToTheRightEdge) {
  HWND bar = Named("StatusBar1");
  const auto panels = ui::layout::StatusPanels();
  int edges[8] = {};
  ASSERT_EQ(SendMessageW(bar, SB_GETPARTS, 8, reinterpret_cast<LPARAM>(edges)),
            static_cast<LRESULT>(panels.size()));
  EXPECT_EQ(edges[0], S(panels[0].width));
  EXPECT_EQ(edges[1], -1);
  for (std::size_t p = 0; p < panels.size(); ++p) {
    SCOPED_TRACE(p);
    wchar_t text[128] = {};
    SendMessageW(bar, SB_GETTEXTW, p, reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(Utf8(text), ui::layout::InitialText(panels[p]));
  }
  EXPECT_EQ(ui::layout::InitialText(panels[1]),
            std::string("HalvoretQQ群:") + build_settings::kQqGroup);
}

TEST_F(Win32LayoutTest, FontIsSongTi13PixelsAndDrawsChineseText) {
  for (const char* name : {"searchkeyword", "Memo_Info", "Button_Search", "Label15", "StatusBar1",
                           "PageControl1", "GroupBox1"}) {
    SCOPED_TRACE(name);
    auto font = reinterpret_cast<HFONT>(SendMessageW(Named(name), WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTW face = {};
    ASSERT_NE(GetObjectW(font, sizeof face, &face), 0);
    EXPECT_EQ(Utf8(face.lfFaceName), "宋体");
    EXPECT_EQ(face.lfHeight, -S(ui::layout::kFontHeight));
  }
  // The font that stands for it has every character of the captions: none is drawn as a box.
  auto font = reinterpret_cast<HFONT>(SendMessageW(Named("Button_Search"), WM_GETFONT, 0, 0));
  HDC dc = GetDC(form_->handle());
  HGDIOBJ old = SelectObject(dc, font);
  for (const ui::layout::Page& page : ui::layout::Pages()) {
    SCOPED_TRACE(page.caption);
    const std::wstring text = Wide(page.caption);
    std::vector<WORD> glyphs(text.size());
    ASSERT_NE(GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                               GGI_MARK_NONEXISTING_GLYPHS),
              GDI_ERROR);
    EXPECT_EQ(std::count(glyphs.begin(), glyphs.end(), WORD{0xFFFF}), 0);
  }
  SelectObject(dc, old);
  ReleaseDC(form_->handle(), dc);
}

TEST_F(Win32LayoutTest, TabKeyVisitsControlsInTheirOrder) {
  // Of the radio group only the first button takes the focus by Tab; the hidden
  // Button_Refresh is never visited.
  const std::vector<std::vector<std::string>> expected = {
      {"PageControl1", "Button_Copy", "Button_Search", "searchkeyword", "Memo_Info", "Button1",
       "Button2", "Button_Close", "Button_Updata", "Button_Web", "PageControl1"},
      {"PageControl1", "Memo3", "Memo4", "Button6", "Button7", "Button_Close", "Button_Updata",
       "Button_Web", "PageControl1"},
      {"PageControl1", "RadioButton1", "Edit_HaoDuan", "Memo2", "Button3", "Button4", "Button5",
       "Edit_DiQu", "Edit_ChengShi", "Button_Close", "Button_Updata", "Button_Web", "PageControl1"},
      {"PageControl1", "Edit_SoftVer", "Memo1", "Button_Close", "Button_Updata", "Button_Web",
       "PageControl1"},
  };
  const auto name_of = [](HWND handle) -> std::string {
    for (const ui::layout::Control& c : ui::layout::Controls()) {
      if (form_->Control(c.name) == handle) return std::string(c.name);
    }
    return "?";
  };
  for (int page = 0; page < 4; ++page) {
    SCOPED_TRACE(page);
    ShowPage(page);
    std::vector<std::string> visited;
    HWND at = Named("PageControl1");
    for (std::size_t step = 0; step < expected[static_cast<std::size_t>(page)].size(); ++step) {
      visited.push_back(name_of(at));
      at = GetNextDlgTabItem(form_->handle(), at, FALSE);
    }
    EXPECT_EQ(visited, expected[static_cast<std::size_t>(page)]);
  }
}

// Keys as a person presses them: posted to the control with the focus, with Shift or Ctrl held
// as the keyboard state says, and taken through the window's own message loop steps.
void Press(ui::win32::Win32Form1& form, WPARAM key, std::initializer_list<int> held = {}) {
  BYTE state[256] = {};
  GetKeyboardState(state);
  for (int modifier : held) state[modifier] = 0x80;
  SetKeyboardState(state);
  PostMessageW(GetFocus(), WM_KEYDOWN, key, 1);
  PostMessageW(GetFocus(), WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (form.TakeKey(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  for (int modifier : held) state[modifier] = 0;
  SetKeyboardState(state);
}

// No multi-line edit keeps the focus: Tab and Ctrl+Tab go on to the next control in the tab
// order, Shift+Tab back to the one before, no tab character lands in the edit, and a digit
// typed afterwards goes where the focus went. Enter stays a line break in the memo.
TEST_F(Win32LayoutTest, TabLeavesEveryMultiLineEdit) {
  struct Case {
    int page;
    const char* edit;
    const char* next;
    const char* previous;
  };
  static const Case kCases[] = {{0, "Memo_Info", "Button1", "searchkeyword"},
                                {1, "Memo3", "Memo4", "PageControl1"},
                                {1, "Memo4", "Button6", "Memo3"},
                                {2, "Memo2", "Button3", "Edit_HaoDuan"},
                                {3, "Memo1", "Button_Close", "Edit_SoftVer"}};
  struct Way {
    const char* name;
    std::initializer_list<int> held;
    bool forward;
  };
  const Way ways[] = {
      {"Tab", {}, true}, {"Shift+Tab", {VK_SHIFT}, false}, {"Ctrl+Tab", {VK_CONTROL}, true}};
  // The digits land in the one-line edits before the memos; their texts are put back after.
  std::vector<std::pair<HWND, std::wstring>> texts;
  for (const ui::layout::Control& c : ui::layout::Controls()) {
    if (c.kind == Kind::kEdit) texts.emplace_back(Named(c.name), Wide(TextOf(Named(c.name))));
  }
  for (const Case& c : kCases) {
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(c.edit) + " " + way.name);
      ShowPage(c.page);
      HWND edit = Named(c.edit);
      SetWindowTextW(edit, L"");
      SetFocus(edit);
      ASSERT_EQ(GetFocus(), edit);
      Press(*form_, VK_TAB, way.held);
      EXPECT_EQ(GetFocus(), Named(way.forward ? c.next : c.previous));
      Press(*form_, '5');
      EXPECT_EQ(TextOf(edit), "");
    }
  }
  HWND memo = Named("Memo_Info");
  SetFocus(memo);
  Press(*form_, VK_RETURN);
  EXPECT_EQ(GetFocus(), memo);
  EXPECT_EQ(TextOf(memo), "\r\n");
  SetWindowTextW(memo, L"");
  for (const auto& [edit, text] : texts) SetWindowTextW(edit, text.c_str());
  EXPECT_TRUE(seen_->events().empty());
}

TEST_F(Win32LayoutTest, RadioButtonsFormOneGroup) {
  HWND one = Named("RadioButton1");
  HWND two = Named("RadioButton2");
  HWND three = Named("RadioButton3");
  ShowPage(2);
  EXPECT_EQ(SendMessageW(one, BM_GETCHECK, 0, 0), BST_CHECKED);
  SendMessageW(three, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageW(one, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessageW(three, BM_GETCHECK, 0, 0), BST_CHECKED);
  SendMessageW(two, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageW(three, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  SendMessageW(one, BM_CLICK, 0, 0);
}

TEST_F(Win32LayoutTest, LinksAreDrawnPurpleAndOtherLabelsNot) {
  HDC dc = CreateCompatibleDC(nullptr);
  for (const ui::layout::Control& c : ui::layout::Controls()) {
    if (c.kind != Kind::kLabel) continue;
    SCOPED_TRACE(c.name);
    HWND label = Named(c.name);
    SetTextColor(dc, RGB(0, 0, 0));
    // The colours a label is drawn in come from the window it reports to.
    SendMessageW(GetParent(label), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(label));
    const COLORREF want = (c.options & ui::layout::kPurple) ? RGB(128, 0, 128) : RGB(0, 0, 0);
    EXPECT_EQ(GetTextColor(dc), want);
  }
  DeleteDC(dc);
}

// The pointer over a control, as the window sets it when the system asks (WM_SETCURSOR): the
// hand over the links, the help arrow where the layout asks for it, neither anywhere else.
TEST_F(Win32LayoutTest, PointerIsTheHandOverLinksAndHelpWhereAsked) {
  HCURSOR arrow = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  HCURSOR hand = LoadCursorW(nullptr, MAKEINTRESOURCEW(32649));   // IDC_HAND
  HCURSOR help = LoadCursorW(nullptr, MAKEINTRESOURCEW(32651));   // IDC_HELP
  ASSERT_NE(hand, nullptr);
  ASSERT_NE(help, nullptr);
  int marked = 0;
  for (const ui::layout::Control& c : ui::layout::Controls()) {
    SCOPED_TRACE(c.name);
    HWND control = Named(c.name);
    SetCursor(arrow);
    SendMessageW(form_->handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(control),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    if (c.options & ui::layout::kHandCursor) {
      EXPECT_EQ(GetCursor(), hand);
      ++marked;
    } else if (c.options & ui::layout::kHelpCursor) {
      EXPECT_EQ(GetCursor(), help);
      ++marked;
    } else {
      EXPECT_NE(GetCursor(), hand);
      EXPECT_NE(GetCursor(), help);
    }
  }
  EXPECT_GT(marked, 0);  // the layout has links
  SetCursor(arrow);
}

// What a user sees after lookups: each click's whole block in the memo by the time the click
// has been handled, blocks one after another, and after 清空 a block without a blank line above.
TEST_F(Win32LayoutTest, LookupsPutTheirWholeBlockInTheMemo) {
  const std::string rule(49, '-');
  const std::string first =
      "所查号码:13800138000\r\n卡 类 型:GSM\r\n归属省份:北京\r\n归属城市:北京\r\n"
      "城市邮编:100000\r\n城市区号:010\r\n" +
      rule;
  const std::string second =
      "所查号码:18912345678\r\n卡 类 型:天翼\r\n归属省份:江苏\r\n归属城市:常州\r\n"
      "城市邮编:213000\r\n城市区号:0519\r\n" +
      rule;
  HWND box = Named("searchkeyword");
  HWND memo = Named("Memo_Info");
  const auto look_up = [&](const wchar_t* number) {
    SetWindowTextW(box, number);
    SendMessageW(Named("Button_Search"), BM_CLICK, 0, 0);
  };
  SendMessageW(Named("Button2"), BM_CLICK, 0, 0);
  look_up(L"13800138000");
  EXPECT_EQ(TextOf(memo), first);
  look_up(L"18912345678");
  EXPECT_EQ(TextOf(memo), first + "\r\n" + second);
  SendMessageW(Named("Button2"), BM_CLICK, 0, 0);
  EXPECT_EQ(TextOf(memo), "");
  look_up(L"18912345678");
  EXPECT_EQ(TextOf(memo), second);
  // The memo shows the lines too, not only its text: its last line is the rule.
  const LRESULT lines = SendMessageW(memo, EM_GETLINECOUNT, 0, 0);
  EXPECT_EQ(lines, 7);
  SendMessageW(Named("Button2"), BM_CLICK, 0, 0);
  SetWindowTextW(box, L"");
  EXPECT_TRUE(seen_->events().empty());
}

}  // namespace
