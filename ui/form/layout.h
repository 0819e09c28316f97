// The main window's stored layout: every control with its name, kind, place, size, text and
// initial state, the pages and the tab order. The Win32 side makes its controls from this
// table; the Qt side builds from Unit1.ui, and the layout tests of both windows check what
// they show against this table.
//
// Places are client pixels at 96 dpi, relative to the parent named (the form, or the group box
// that fills a page).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ui::layout {

inline constexpr int kClientWidth = 650;
inline constexpr int kClientHeight = 469;
inline constexpr int kMinimumWidth = 270;
// The window font: 宋体 with a character height of 13 pixels (a LOGFONT height of -13).
inline constexpr std::u16string_view kFontName = u"宋体";
inline constexpr int kFontHeight = 13;

enum class Kind {
  kPicture,
  kPageControl,
  kGroupBox,
  kEdit,
  kMemo,
  kButton,
  kRadio,
  kLabel,
  kStatusBar
};

// Settings beyond place and text.
enum Option : unsigned {
  kHidden = 1u << 0,      // never shown
  kChecked = 1u << 1,     // radio button checked at start
  kVScroll = 1u << 2,     // memo with a vertical scroll bar
  kNoBorder = 1u << 3,    // tiled bevel and no border
  kPurple = 1u << 4,      // font colour purple
  kHandCursor = 1u << 5,  // the hand cursor over the control
  kHelpCursor = 1u << 6,  // the help cursor over the control
  kLightFace = 1u << 7,   // background in the 3D light colour
  kMailSuffix = 1u << 8,  // the text is followed by the build's contact address
};

struct Control {
  std::string_view name;  // UTF-8; one label is named by its Chinese caption
  Kind kind;
  std::string_view parent;  // "TForm1" or a group box
  int left, top, width, height;
  std::string_view text;  // UTF-8, as stored (see InitialText)
  int tab_order;          // within the parent; -1 for controls that take no focus
  unsigned options;
};

struct Page {
  std::string_view name;       // the tab sheet
  std::string_view caption;    // the tab's text
  std::string_view group_box;  // fills the page, 642 x 307, no caption
};
inline constexpr int kGroupBoxWidth = 642;
inline constexpr int kGroupBoxHeight = 307;

struct StatusPanel {
  int width;  // the last panel reaches the right edge
  std::string_view text;
  bool qq_group_suffix;  // followed by the build's chat group number
};

std::span<const Control> Controls();
std::span<const Page> Pages();  // in tab order
std::span<const StatusPanel> StatusPanels();

// The control named `name`; nullptr if there is none.
const Control* Find(std::string_view name);

// The text a control shows at start (UTF-8): its stored text, and a build-time text after it
// where the layout says so.
std::string InitialText(const Control& control);
std::string InitialText(const StatusPanel& panel);

}  // namespace ui::layout
