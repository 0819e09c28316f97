// The main window on Windows: native controls (common controls 6) made from the stored layout
// (ui/form/layout.h), standing behind the operations of ui/form/controls.h, with their events
// routed to TForm1's handlers. Windows headers stay in this folder.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/form/Unit1.h"
#include "ui/form/layout.h"

namespace ui::win32 {

class Win32Form1 {
 public:
  // Registers the window class, makes the window and every control hidden, then runs
  // FormCreate. The banner is the module's "BANNER" RCDATA resource, the icon "MAINICON".
  explicit Win32Form1(HINSTANCE instance);
  ~Win32Form1();
  Win32Form1(const Win32Form1&) = delete;
  Win32Form1& operator=(const Win32Form1&) = delete;

  // Shows the window, centred on the desktop the first time.
  void Show();
  // Runs the message loop until the window is gone; returns the exit code.
  int Run();
  // What the message loop does with a message before translating and dispatching it: Enter
  // and the dialog keys (Tab, Shift+Tab, the arrows within a group). True when it was taken.
  bool TakeKey(MSG& message);

  HWND handle() const { return window_; }
  // The dots per inch the window is laid out for: its monitor's where the system tells each
  // monitor's (Windows 10), else the system's. The layout's 96-dpi pixels are scaled by
  // dpi() / 96.
  int dpi() const { return dpi_; }
  // A length of the 96-dpi layout at the window's dpi, rounded to the nearest pixel.
  int Scale(int length) const;
  TForm1& form() { return *form_; }
  // The native control made for the layout's control `name`; nullptr if there is none.
  HWND Control(std::string_view name) const;

 private:
  struct Made {
    const layout::Control* control;
    HWND handle;
  };
  class Edit;
  class Memo;
  class Button;
  class Window;

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // Multi-line edits take no Tab: it moves the focus on, as in the design's memos.
  static LRESULT CALLBACK MultiLineProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                        UINT_PTR id, DWORD_PTR self);
  static LRESULT CALLBACK ChildProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                    UINT_PTR id, DWORD_PTR self);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleChild(HWND child, UINT message, WPARAM wparam, LPARAM lparam, bool* done);
  void MakeControls();
  // What depends on the dpi: the font, the banner, the icons, every place and size. Made at
  // start and again when the window moves to a monitor of another scale.
  void MakeFont();
  void MakeBanner();
  void MakeIcons();
  void Place();
  void Rescale(int dpi);
  void ShowPage(int index);
  void Command(HWND from, int code);
  // Runs one of TForm1's handlers as TForm1::RunHandler does, then puts the memo lines it
  // added in place, so that the handler's effect is whole when it returns.
  template <class Handler>
  void Run(Handler&& handler);
  // Enter as the window's class library treats it: a focused button takes it as its click, a
  // memo as a line break; otherwise it clicks the default button while that is in sight.
  bool TakeEnter(const MSG& message);
  const layout::Control* Of(HWND handle) const;

  HINSTANCE instance_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  HBITMAP banner_ = nullptr;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
  int dpi_ = 96;
  HBRUSH light_face_ = nullptr;
  std::vector<Made> made_;
  std::vector<HWND> group_boxes_;  // in page order
  HWND last_focus_ = nullptr;
  bool shown_before_ = false;
  std::unique_ptr<Edit> searchkeyword_, edit_softver_;
  std::unique_ptr<Memo> memo_info_;
  std::unique_ptr<Button> button_search_, button1_;
  std::unique_ptr<Window> self_;
  std::unique_ptr<TForm1> form_;
};

}  // namespace ui::win32
