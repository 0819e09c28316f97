#include "ui/win32/win32_form1.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "ui/form/text.h"

namespace ui::win32 {
namespace {

constexpr int kFirstId = 100;
constexpr COLORREF kPurple = RGB(128, 0, 128);
constexpr UINT_PTR kSubclassId = 1;
constexpr std::uint32_t kRawArtMagic = 0x5452414B;  // "KART": the build's stored pictures

const wchar_t* W(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::u16string Utf16(std::string_view utf8) { return ui::ToUtf16(utf8); }

std::u16string WindowText(HWND handle) {
  const int length = GetWindowTextLengthW(handle);
  std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
  const int got = GetWindowTextW(handle, reinterpret_cast<wchar_t*>(text.data()), length + 1);
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return text;
}

void SetText(HWND handle, std::u16string_view text) {
  const std::u16string copy(text);
  SetWindowTextW(handle, W(copy));
}

bool KeyDown(int key) { return (GetKeyState(key) & 0x8000) != 0; }

// Sent when the window's monitor changes its scale or the window moves to a monitor of another
// scale (Windows 8.1 and later).
constexpr UINT kDpiChanged = 0x02E0;  // WM_DPICHANGED

// The dpi of the monitor that WINDOW is on, where the system tells it (GetDpiForWindow,
// Windows 10 1607; looked up at run time, as kelmora.exe runs on Windows 7), else the system's.
int DpiOf(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  static const auto get_dpi_for_window = [] {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    FARPROC found = user32 != nullptr ? GetProcAddress(user32, "GetDpiForWindow") : nullptr;
    return reinterpret_cast<GetDpiForWindowFunction>(reinterpret_cast<void (*)()>(found));
  }();
  if (get_dpi_for_window != nullptr) {
    const UINT dpi = get_dpi_for_window(window);
    if (dpi > 0) return static_cast<int>(dpi);
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

// The banners the program carries: at 96 dpi, and drawn for these screen scales.
constexpr int kBannerDpis[] = {120, 144, 168, 192, 240, 288};

}  // namespace

// --- The controls behind the handlers' operations ----------------------------------------

class Win32Form1::Edit final : public vcl::TEdit {
 public:
  explicit Edit(HWND handle) : handle_(handle) {}
  std::u16string Text() const override { return WindowText(handle_); }
  void SetText(std::u16string_view text) override { win32::SetText(handle_, text); }

 private:
  HWND handle_;
};

// An edit control lays its whole text out again on every change, which under some systems'
// text layout costs milliseconds a call, and a lookup adds six lines. So the lines a handler
// adds are held and go in as one change: when the handler ends, or as soon as anything else
// reaches the control first (reading its text, painting it behind a message box the handler
// shows), so that nobody ever sees the memo without them.
class Win32Form1::Memo final : public vcl::TMemo {
 public:
  explicit Memo(HWND handle) : handle_(handle) {
    SetWindowSubclass(handle_, &Memo::Proc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
  }
  ~Memo() override {
    if (IsWindow(handle_)) RemoveWindowSubclass(handle_, &Memo::Proc, kSubclassId);
  }
  Memo(const Memo&) = delete;
  Memo& operator=(const Memo&) = delete;

  // A multi-line edit holds its lines joined by CR LF already.
  std::u16string Text() const override { return WindowText(handle_); }
  void LinesAdd(std::u16string_view line) override {
    if (!pending_.empty() || GetWindowTextLengthW(handle_) > 0) pending_ += u"\r\n";
    pending_ += line;
  }
  void SelectAll() override { SendMessageW(handle_, EM_SETSEL, 0, -1); }
  void Clear() override { SetWindowTextW(handle_, L""); }

  void Flush() {
    if (pending_.empty()) return;
    // Taken first: the messages sent below come through Proc again.
    const std::u16string added = std::exchange(pending_, {});
    const LRESULT length = SendMessageW(handle_, WM_GETTEXTLENGTH, 0, 0);
    SendMessageW(handle_, EM_SETSEL, static_cast<WPARAM>(length), length);
    SendMessageW(handle_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(W(added)));
  }

 private:
  static LRESULT CALLBACK Proc(HWND handle, UINT message, WPARAM wparam, LPARAM lparam,
                               UINT_PTR /*id*/, DWORD_PTR self) {
    Memo* memo = reinterpret_cast<Memo*>(self);
    if (message == WM_SETTEXT) {
      memo->pending_.clear();  // the new text replaces the held lines too
    } else if (message == WM_NCDESTROY) {
      RemoveWindowSubclass(handle, &Memo::Proc, kSubclassId);
    } else {
      memo->Flush();
    }
    return DefSubclassProc(handle, message, wparam, lparam);
  }

  HWND handle_;
  std::u16string pending_;
};

class Win32Form1::Button final : public vcl::TButton {
 public:
  Button(HWND window, HWND handle) : window_(window), handle_(handle) {}
  void SetDefault(bool on) override {
    default_ = on;
    SendMessageW(handle_, BM_SETSTYLE, on ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
  }
  bool Default() const override { return default_; }
  // The same notification a user's click sends, so the same handler runs; also when the
  // button's page is not showing.
  void Click() override {
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(handle_), BN_CLICKED),
                 reinterpret_cast<LPARAM>(handle_));
  }

 private:
  HWND window_;
  HWND handle_;
  bool default_ = false;
};

class Win32Form1::Window final : public vcl::TForm {
 public:
  explicit Window(HWND handle) : handle_(handle) {}
  void SetCaption(std::u16string_view caption) override { win32::SetText(handle_, caption); }
  void Close() override { SendMessageW(handle_, WM_CLOSE, 0, 0); }

 private:
  HWND handle_;
};

template <class Handler>
void Win32Form1::Run(Handler&& handler) {
  TForm1::RunHandler(std::forward<Handler>(handler));
  if (memo_info_) memo_info_->Flush();
}

// --- Making the window ---------------------------------------------------------------------

Win32Form1::Win32Form1(HINSTANCE instance) : instance_(instance) {
  static const bool registered = [instance] {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &Win32Form1::WindowProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, L"MAINICON");
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = L"TForm1";
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;

  // A single-line frame with the system menu and the close button only: no resizing, no
  // minimise or maximise. Its size follows from the dpi of the monitor it opens on (Place).
  constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  RECT outer = {0, 0, layout::kClientWidth, layout::kClientHeight};
  AdjustWindowRectEx(&outer, kStyle, FALSE, 0);
  window_ = CreateWindowExW(0, L"TForm1", L"", kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                            outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                            instance_, this);
  if (window_ == nullptr) throw std::runtime_error("cannot create the main window");
  dpi_ = DpiOf(window_);

  light_face_ = CreateSolidBrush(GetSysColor(COLOR_3DLIGHT));
  MakeFont();
  MakeBanner();
  MakeIcons();
  MakeControls();
  Place();

  self_ = std::make_unique<Window>(window_);
  searchkeyword_ = std::make_unique<Edit>(Control("searchkeyword"));
  edit_softver_ = std::make_unique<Edit>(Control("Edit_SoftVer"));
  memo_info_ = std::make_unique<Memo>(Control("Memo_Info"));
  button_search_ = std::make_unique<Button>(window_, Control("Button_Search"));
  button1_ = std::make_unique<Button>(window_, Control("Button1"));
  form_ = std::make_unique<TForm1>(TForm1::Controls{self_.get(), searchkeyword_.get(),
                                                    edit_softver_.get(), memo_info_.get(),
                                                    button_search_.get(), button1_.get()});
  Run([this] { form_->FormCreate(form_.get()); });
}

Win32Form1::~Win32Form1() {
  if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
  form_.reset();
  if (font_ != nullptr) DeleteObject(font_);
  if (banner_ != nullptr) DeleteObject(banner_);
  if (big_icon_ != nullptr) DestroyIcon(big_icon_);
  if (small_icon_ != nullptr) DestroyIcon(small_icon_);
  if (light_face_ != nullptr) DeleteObject(light_face_);
}

// Rounded down, as the system scales 96-dpi sizes: 469 rows at 150 % are 703.
int Win32Form1::Scale(int length) const { return length * dpi_ / 96; }

// The window font at the window's dpi, handed to every control.
void Win32Form1::MakeFont() {
  const std::u16string face(layout::kFontName);
  HFONT font = CreateFontW(-Scale(layout::kFontHeight), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                           GB2312_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, W(face));
  for (const Made& m : made_) {
    SendMessageW(m.handle, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  if (font_ != nullptr) DeleteObject(font_);
  font_ = font;
}

// The icon drawn at the sizes the window's dpi asks for, for its title bar and the task bar.
void Win32Form1::MakeIcons() {
  const auto load = [this](int size) {
    return static_cast<HICON>(LoadImageW(instance_, L"MAINICON", IMAGE_ICON, size, size, 0));
  };
  HICON large_icon = load(Scale(32));
  HICON little_icon = load(Scale(16));
  SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(large_icon));
  SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(little_icon));
  if (big_icon_ != nullptr) DestroyIcon(big_icon_);
  if (small_icon_ != nullptr) DestroyIcon(small_icon_);
  big_icon_ = large_icon;
  small_icon_ = little_icon;
}

// The banner as the build stored it (premultiplied ARGB rows), drawn for the window's dpi (the
// nearest stored scale at or above it, made smaller where it is not the same), laid over the
// button face once, so that painting it is one copy.
void Win32Form1::MakeBanner() {
  if (banner_ != nullptr) DeleteObject(banner_);
  banner_ = nullptr;
  std::wstring name = L"BANNER";
  int drawn_for = 96;
  for (int stored : kBannerDpis) {
    if (dpi_ > 96 && (stored >= dpi_ || stored == kBannerDpis[std::size(kBannerDpis) - 1])) {
      name += L"_" + std::to_wstring(stored);
      drawn_for = stored;
      break;
    }
  }
  HRSRC found = FindResourceW(instance_, name.c_str(), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  HGLOBAL loaded = found != nullptr ? LoadResource(instance_, found) : nullptr;
  const auto* bytes = static_cast<const unsigned char*>(loaded ? LockResource(loaded) : nullptr);
  const DWORD size = found != nullptr ? SizeofResource(instance_, found) : 0;
  std::uint32_t header[4] = {};
  if (bytes == nullptr || size < sizeof header) return;
  std::memcpy(header, bytes, sizeof header);
  const auto [magic, width, height, stride] = header;
  if (magic != kRawArtMagic || width == 0 || height == 0 || width > 4096 || height > 4096 ||
      stride < width * 4 || size - sizeof header < std::uint64_t{stride} * height) {
    return;
  }
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = static_cast<LONG>(width);
  info.bmiHeader.biHeight = -static_cast<LONG>(height);  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  banner_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (banner_ == nullptr) return;
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const unsigned back[3] = {GetBValue(face), GetGValue(face), GetRValue(face)};
  auto* out = static_cast<unsigned char*>(pixels);
  for (std::uint32_t y = 0; y < height; ++y) {
    const unsigned char* row = bytes + sizeof header + std::size_t{stride} * y;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t argb;
      std::memcpy(&argb, row + 4 * x, 4);
      const unsigned alpha = argb >> 24;
      unsigned char* px = out + (std::size_t{width} * y + x) * 4;
      for (int c = 0; c < 3; ++c) {
        const unsigned src = (argb >> (8 * c)) & 0xFF;  // blue, green, red
        px[c] = static_cast<unsigned char>(src + back[c] * (255 - alpha) / 255);
      }
      px[3] = 0;
    }
  }
  // Drawn for another scale than the window's: made smaller (above the largest scale, larger)
  // once, smoothly.
  if (drawn_for == dpi_) return;
  const int want_width = MulDiv(static_cast<int>(width), dpi_, drawn_for);
  const int want_height = MulDiv(static_cast<int>(height), dpi_, drawn_for);
  HDC screen = GetDC(nullptr);
  HDC from = CreateCompatibleDC(screen);
  HDC to = CreateCompatibleDC(screen);
  HBITMAP scaled = CreateCompatibleBitmap(screen, want_width, want_height);
  if (scaled != nullptr) {
    HGDIOBJ old_from = SelectObject(from, banner_);
    HGDIOBJ old_to = SelectObject(to, scaled);
    SetStretchBltMode(to, HALFTONE);
    SetBrushOrgEx(to, 0, 0, nullptr);
    StretchBlt(to, 0, 0, want_width, want_height, from, 0, 0, static_cast<int>(width),
               static_cast<int>(height), SRCCOPY);
    SelectObject(from, old_from);
    SelectObject(to, old_to);
    DeleteObject(banner_);
    banner_ = scaled;
  }
  DeleteDC(from);
  DeleteDC(to);
  ReleaseDC(nullptr, screen);
}

void Win32Form1::MakeControls() {
  const auto controls = layout::Controls();
  made_.reserve(controls.size() + layout::Pages().size());
  // Made where they are put by Place, at the window's dpi.
  const auto make = [this](const layout::Control& c, const wchar_t* cls, DWORD style,
                           DWORD ex_style, HWND parent) {
    const int id = kFirstId + static_cast<int>(made_.size());
    const std::u16string text = Utf16(layout::InitialText(c));
    HWND handle = CreateWindowExW(ex_style, cls, W(text), WS_CHILD | style, 0, 0, 0, 0, parent,
                                  reinterpret_cast<HMENU>(INT_PTR{id}), instance_, nullptr);
    SendMessageW(handle, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    made_.push_back({&c, handle});
    return handle;
  };

  // Page areas: where the page control shows its pages.
  const layout::Control* pages = layout::Find("PageControl1");
  // Made at its size: a tab control too narrow for its tabs adds scroll arrows of its own.
  HWND tab =
      CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS,
                      Scale(pages->left), Scale(pages->top), Scale(pages->width),
                      Scale(pages->height), window_, nullptr, instance_, nullptr);
  SendMessageW(tab, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  int index = 0;
  for (const layout::Page& page : layout::Pages()) {
    std::u16string caption = Utf16(page.caption);
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<wchar_t*>(W(caption));
    SendMessageW(tab, TCM_INSERTITEMW, index++, reinterpret_cast<LPARAM>(&item));
  }

  // The group boxes that fill the pages come first in the window's order, then the buttons
  // under the pages, and the page control last: Tab then walks the page's controls, the
  // buttons, the page tabs and round again, and the page control paints below the pages.
  static const layout::Control kGroupBoxes[] = {
      {"GroupBox1", layout::Kind::kGroupBox, "TForm1", 0, 0, 0, 0, "", -1, 0},
      {"GroupBox3", layout::Kind::kGroupBox, "TForm1", 0, 0, 0, 0, "", -1, 0},
      {"GroupBox4", layout::Kind::kGroupBox, "TForm1", 0, 0, 0, 0, "", -1, 0},
      {"GroupBox2", layout::Kind::kGroupBox, "TForm1", 0, 0, 0, 0, "", -1, 0}};
  for (const layout::Control& box : kGroupBoxes) {
    HWND handle = make(box, L"BUTTON", BS_GROUPBOX | WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT, window_);
    SetWindowSubclass(handle, &Win32Form1::ChildProc, kSubclassId,
                      reinterpret_cast<DWORD_PTR>(this));
    group_boxes_.push_back(handle);
  }

  // Children of each parent in their tab order; those that take no focus after them.
  std::vector<const layout::Control*> ordered;
  for (const layout::Control& c : controls) ordered.push_back(&c);
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
    const int ka = a->tab_order < 0 ? 1000 : a->tab_order;
    const int kb = b->tab_order < 0 ? 1000 : b->tab_order;
    return ka < kb;
  });

  bool first_radio = true;
  for (const layout::Control* c : ordered) {
    if (c->kind == layout::Kind::kPageControl) continue;
    HWND parent = window_;
    if (c->parent != "TForm1") {
      for (std::size_t p = 0; p < layout::Pages().size(); ++p) {
        if (layout::Pages()[p].group_box == c->parent) parent = group_boxes_[p];
      }
    }
    const DWORD visible = (c->options & layout::kHidden) ? 0 : WS_VISIBLE;
    HWND handle = nullptr;
    switch (c->kind) {
      case layout::Kind::kPicture:
        handle = make(*c, L"STATIC", visible | SS_OWNERDRAW, 0, parent);
        break;
      case layout::Kind::kLabel: {
        const bool clickable = c->name == "Label3" || c->name == "Label7" || c->name == "Label15";
        handle = make(*c, L"STATIC", visible | SS_LEFT | SS_NOPREFIX | (clickable ? SS_NOTIFY : 0),
                      0, parent);
        break;
      }
      case layout::Kind::kButton:
        handle = make(*c, L"BUTTON", visible | WS_TABSTOP | BS_PUSHBUTTON, 0, parent);
        break;
      case layout::Kind::kRadio:
        handle = make(*c, L"BUTTON",
                      visible | BS_AUTORADIOBUTTON | (first_radio ? WS_GROUP | WS_TABSTOP : 0), 0,
                      parent);
        first_radio = false;
        if (c->options & layout::kChecked) SendMessageW(handle, BM_SETCHECK, BST_CHECKED, 0);
        break;
      case layout::Kind::kEdit:
        handle = make(*c, L"EDIT", visible | WS_TABSTOP | ES_AUTOHSCROLL | WS_GROUP,
                      (c->options & layout::kNoBorder) ? 0 : WS_EX_CLIENTEDGE, parent);
        SendMessageW(handle, EM_SETLIMITTEXT, 0, 0);  // no length limit of its own
        break;
      case layout::Kind::kMemo:
        handle = make(*c, L"EDIT",
                      visible | WS_TABSTOP | WS_GROUP | ES_MULTILINE | ES_WANTRETURN |
                          ES_AUTOVSCROLL | ((c->options & layout::kVScroll) ? WS_VSCROLL : 0),
                      (c->options & layout::kNoBorder) ? 0 : WS_EX_CLIENTEDGE, parent);
        SendMessageW(handle, EM_SETLIMITTEXT, 0, 0);
        SetWindowSubclass(handle, &Win32Form1::MultiLineProc, kSubclassId, 0);
        break;
      case layout::Kind::kStatusBar: {
        handle = make(*c, STATUSCLASSNAMEW, visible | CCS_NORESIZE | CCS_NOPARENTALIGN, 0, parent);
        // The panels' edges are set by Place; their texts need them first.
        const auto panels = layout::StatusPanels();
        const std::vector<int> edges(panels.size(), -1);
        SendMessageW(handle, SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
        for (std::size_t p = 0; p < panels.size(); ++p) {
          const std::u16string text = Utf16(layout::InitialText(panels[p]));
          SendMessageW(handle, SB_SETTEXTW, p, reinterpret_cast<LPARAM>(W(text)));
        }
        break;
      }
      case layout::Kind::kPageControl:
      case layout::Kind::kGroupBox:
        break;
    }
    if (c->name == "searchkeyword") {
      SetWindowSubclass(handle, &Win32Form1::ChildProc, kSubclassId,
                        reinterpret_cast<DWORD_PTR>(this));
    }
  }

  made_.push_back({pages, tab});
  SetWindowLongPtrW(tab, GWLP_ID, kFirstId + static_cast<LONG_PTR>(made_.size()) - 1);
  SetWindowPos(tab, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ShowPage(0);
}

// Every place and size of the 96-dpi layout at the window's dpi: the client area, the page
// control and the group boxes that fill its pages, each control (labels grow to their text in
// the window font), the status bar's panels.
void Win32Form1::Place() {
  RECT client = {};
  RECT frame = {};
  GetClientRect(window_, &client);
  GetWindowRect(window_, &frame);
  SetWindowPos(window_, nullptr, 0, 0,
               Scale(layout::kClientWidth) + (frame.right - frame.left) - client.right,
               Scale(layout::kClientHeight) + (frame.bottom - frame.top) - client.bottom,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  const layout::Control* pages = layout::Find("PageControl1");
  HWND tab = Control("PageControl1");
  MoveWindow(tab, Scale(pages->left), Scale(pages->top), Scale(pages->width), Scale(pages->height),
             FALSE);
  RECT display = {0, 0, Scale(pages->width), Scale(pages->height)};
  SendMessageW(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
  for (HWND box : group_boxes_) {
    MoveWindow(box, Scale(pages->left) + display.left, Scale(pages->top) + display.top,
               Scale(layout::kGroupBoxWidth), Scale(layout::kGroupBoxHeight), FALSE);
  }

  HDC dc = GetDC(window_);
  HGDIOBJ old_font = SelectObject(dc, font_);
  for (const Made& m : made_) {
    const layout::Control& c = *m.control;
    if (c.kind == layout::Kind::kPageControl || c.kind == layout::Kind::kGroupBox) continue;
    int width = Scale(c.width);
    int height = Scale(c.height);
    if (c.kind == layout::Kind::kLabel) {
      // Labels size themselves to their text from their stored place.
      const std::u16string text = Utf16(layout::InitialText(c));
      SIZE extent = {};
      GetTextExtentPoint32W(dc, W(text), static_cast<int>(text.size()), &extent);
      width = std::max<int>(width, extent.cx);
      height = std::max<int>(height, extent.cy);
    }
    MoveWindow(m.handle, Scale(c.left), Scale(c.top), width, height, FALSE);
    if (c.kind == layout::Kind::kStatusBar) {
      const auto panels = layout::StatusPanels();
      std::vector<int> edges;
      int edge = 0;
      for (std::size_t p = 0; p < panels.size(); ++p) {
        edge += panels[p].width;
        edges.push_back(p + 1 == panels.size() ? -1 : Scale(edge));  // the last reaches the edge
      }
      SendMessageW(m.handle, SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
    }
  }
  SelectObject(dc, old_font);
  ReleaseDC(window_, dc);
}

// The window has come onto a monitor of another scale (or its scale was changed): everything
// is made again for the new dpi, in the place the system proposes.
void Win32Form1::Rescale(int dpi) {
  dpi_ = dpi;
  MakeFont();
  MakeBanner();
  MakeIcons();
  Place();
  RedrawWindow(window_, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

HWND Win32Form1::Control(std::string_view name) const {
  for (const Made& m : made_) {
    if (m.control->name == name) return m.handle;
  }
  return nullptr;
}

const layout::Control* Win32Form1::Of(HWND handle) const {
  for (const Made& m : made_) {
    if (m.handle == handle) return m.control;
  }
  return nullptr;
}

void Win32Form1::ShowPage(int index) {
  for (std::size_t p = 0; p < group_boxes_.size(); ++p) {
    ShowWindow(group_boxes_[p], static_cast<int>(p) == index ? SW_SHOW : SW_HIDE);
  }
}

void Win32Form1::Show() {
  if (!shown_before_) {
    shown_before_ = true;
    // Centred on the desktop when first shown.
    RECT area = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    RECT frame = {};
    GetWindowRect(window_, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    SetWindowPos(window_, nullptr, area.left + (area.right - area.left - width) / 2,
                 area.top + (area.bottom - area.top - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
  SetFocus(Control("PageControl1"));  // the first control in the tab order
}

int Win32Form1::Run() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (TakeKey(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

bool Win32Form1::TakeKey(MSG& message) {
  return TakeEnter(message) || IsDialogMessageW(window_, &message);
}

bool Win32Form1::TakeEnter(const MSG& message) {
  if (message.message != WM_KEYDOWN || message.wParam != VK_RETURN) return false;
  if (KeyDown(VK_SHIFT) || KeyDown(VK_CONTROL) || KeyDown(VK_MENU)) return false;
  if (message.hwnd != window_ && !IsChild(window_, message.hwnd)) return false;
  HWND focus = GetFocus();
  const layout::Control* focused = Of(focus);
  if (focused != nullptr && focused->kind == layout::Kind::kMemo) return false;
  if (focused != nullptr && focused->kind == layout::Kind::kButton) {
    Command(focus, BN_CLICKED);
    return true;
  }
  HWND search = Control("Button_Search");
  if (button_search_->Default() && IsWindowVisible(search) && IsWindowEnabled(search)) {
    Command(search, BN_CLICKED);
    return true;
  }
  return false;
}

// --- Events --------------------------------------------------------------------------------

LRESULT CALLBACK Win32Form1::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32Form1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr || self->window_ != window) {
    return DefWindowProcW(window, message, wparam, lparam);
  }
  return self->Handle(message, wparam, lparam);
}

LRESULT Win32Form1::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (lparam != 0) Command(reinterpret_cast<HWND>(lparam), HIWORD(wparam));
      return 0;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      if (header->hwndFrom == Control("PageControl1") && header->code == TCN_SELCHANGE) {
        ShowPage(static_cast<int>(SendMessageW(header->hwndFrom, TCM_GETCURSEL, 0, 0)));
      }
      return 0;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      const layout::Control* c = Of(reinterpret_cast<HWND>(lparam));
      if (c != nullptr && (c->options & layout::kPurple)) SetTextColor(dc, kPurple);
      if (c != nullptr && (c->options & layout::kLightFace)) {
        SetBkColor(dc, GetSysColor(COLOR_3DLIGHT));
        return reinterpret_cast<LRESULT>(light_face_);
      }
      if (message == WM_CTLCOLOREDIT) break;
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_SETCURSOR: {
      const layout::Control* c = Of(reinterpret_cast<HWND>(wparam));
      if (c != nullptr && (c->options & (layout::kHandCursor | layout::kHelpCursor))) {
        constexpr WORD kHand = 32649, kHelp = 32651;  // IDC_HAND, IDC_HELP
        SetCursor(LoadCursorW(
            nullptr, MAKEINTRESOURCEW((c->options & layout::kHandCursor) ? kHand : kHelp)));
        return TRUE;
      }
      break;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (item->hwndItem != Control("Image1")) break;
      FillRect(item->hDC, &item->rcItem, GetSysColorBrush(COLOR_BTNFACE));
      if (banner_ != nullptr) {
        // At its natural size from the top-left corner: not stretched, not centred.
        HDC memory = CreateCompatibleDC(item->hDC);
        HGDIOBJ old = SelectObject(memory, banner_);
        BITMAP bitmap = {};
        GetObjectW(banner_, sizeof bitmap, &bitmap);
        BitBlt(item->hDC, 0, 0, std::min<LONG>(bitmap.bmWidth, item->rcItem.right),
               std::min<LONG>(bitmap.bmHeight, item->rcItem.bottom), memory, 0, 0, SRCCOPY);
        SelectObject(memory, old);
        DeleteDC(memory);
      }
      return TRUE;
    }
    case WM_ACTIVATE:
      // Like a dialog, the window gives the focus back to the control that had it.
      if (LOWORD(wparam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus != nullptr && IsChild(window_, focus)) last_focus_ = focus;
      } else if (last_focus_ != nullptr && IsWindow(last_focus_)) {
        SetFocus(last_focus_);
      }
      return 0;
    case WM_GETMINMAXINFO: {
      // The layout has one size: a screen smaller than the window at its scale does not
      // squeeze it (the system would cut its controls off).
      const LRESULT result = DefWindowProcW(window_, message, wparam, lparam);
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      RECT outer = {0, 0, Scale(layout::kClientWidth), Scale(layout::kClientHeight)};
      AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE)), FALSE,
                         0);
      limits->ptMaxTrackSize.x = std::max<LONG>(limits->ptMaxTrackSize.x, outer.right - outer.left);
      limits->ptMaxTrackSize.y = std::max<LONG>(limits->ptMaxTrackSize.y, outer.bottom - outer.top);
      return result;
    }
    case kDpiChanged: {
      const auto* proposed = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, proposed->left, proposed->top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      Rescale(HIWORD(wparam) > 0 ? HIWORD(wparam) : 96);
      return 0;
    }
    case WM_CLOSE: {
      TCloseAction action = TCloseAction::caFree;
      Run([&] { form_->FormClose(form_.get(), action); });
      if (action != TCloseAction::caNone) DestroyWindow(window_);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

// A multi-line edit asks the dialog keys for itself (all keys), so Tab would put a tab
// character into it and the focus could never leave by keyboard. Without the ask for Tab the
// dialog handling moves the focus to the next control (Shift+Tab: the previous one), as in the
// window's class library; Ctrl+Tab does the same. Enter stays the memo's line break.
LRESULT CALLBACK Win32Form1::MultiLineProc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam,
                                           UINT_PTR /*id*/, DWORD_PTR /*self*/) {
  if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(edit, &Win32Form1::MultiLineProc, kSubclassId);
  } else if (message == WM_GETDLGCODE) {
    LRESULT code = DefSubclassProc(edit, message, wparam, lparam);
    const auto* asked = reinterpret_cast<const MSG*>(lparam);
    if (asked != nullptr && (asked->message == WM_KEYDOWN || asked->message == WM_CHAR) &&
        asked->wParam == VK_TAB) {
      code &= ~(DLGC_WANTALLKEYS | DLGC_WANTTAB | DLGC_WANTMESSAGE);
    }
    return code;
  }
  return DefSubclassProc(edit, message, wparam, lparam);
}

// Group boxes pass their controls' notifications on to the window; the input box reports its
// typed characters, clicks and double clicks.
LRESULT CALLBACK Win32Form1::ChildProc(HWND child, UINT message, WPARAM wparam, LPARAM lparam,
                                       UINT_PTR /*id*/, DWORD_PTR self) {
  bool done = false;
  const LRESULT result =
      reinterpret_cast<Win32Form1*>(self)->HandleChild(child, message, wparam, lparam, &done);
  return done ? result : DefSubclassProc(child, message, wparam, lparam);
}

LRESULT Win32Form1::HandleChild(HWND child, UINT message, WPARAM wparam, LPARAM lparam,
                                bool* done) {
  *done = true;
  if (child == Control("searchkeyword")) {
    switch (message) {
      case WM_CHAR: {
        // The key filter sees the 16-bit code first; a code set to 0 is dropped.
        auto key = static_cast<char16_t>(wparam);
        Run([&] { form_->searchkeywordKeyPress(searchkeyword_.get(), key); });
        if (key == 0) return 0;
        return DefSubclassProc(child, message, key, lparam);
      }
      case WM_LBUTTONUP: {
        const LRESULT result = DefSubclassProc(child, message, wparam, lparam);
        RECT client;
        GetClientRect(child, &client);
        const POINT at = {static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
        if (PtInRect(&client, at)) {
          Run([&] { form_->searchkeywordClick(searchkeyword_.get()); });
        }
        return result;
      }
      case WM_LBUTTONDBLCLK: {
        const LRESULT result = DefSubclassProc(child, message, wparam, lparam);
        Run([&] { form_->searchkeywordDblClick(searchkeyword_.get()); });
        return result;
      }
      default:
        break;
    }
  } else {
    switch (message) {
      case WM_COMMAND:
      case WM_NOTIFY:
      case WM_CTLCOLORSTATIC:
      case WM_CTLCOLOREDIT:
      case WM_CTLCOLORBTN:
      case WM_DRAWITEM:
        return SendMessageW(window_, message, wparam, lparam);
      case WM_ERASEBKGND: {
        RECT client;
        GetClientRect(child, &client);
        FillRect(reinterpret_cast<HDC>(wparam), &client, GetSysColorBrush(COLOR_BTNFACE));
        return TRUE;
      }
      default:
        break;
    }
  }
  *done = false;
  return 0;
}

void Win32Form1::Command(HWND from, int code) {
  const layout::Control* c = Of(from);
  if (c == nullptr) return;
  const std::string_view name = c->name;
  TForm1& f = *form_;
  if (code == BN_CLICKED && c->kind == layout::Kind::kButton) {
    struct Route {
      std::string_view name;
      void (TForm1::*handler)(vcl::TObject*);
    };
    static constexpr Route kRoutes[] = {{"Button_Search", &TForm1::Button_SearchClick},
                                        {"Button_Refresh", &TForm1::Button_RefreshClick},
                                        {"Button_Copy", &TForm1::Button_CopyClick},
                                        {"Button_Web", &TForm1::Button_WebClick},
                                        {"Button_Updata", &TForm1::Button_UpdataClick},
                                        {"Button_Close", &TForm1::Button_CloseClick},
                                        {"Button1", &TForm1::Button1Click},
                                        {"Button2", &TForm1::Button2Click},
                                        {"Button6", &TForm1::Button6Click},
                                        {"Button3", &TForm1::Button3Click}};
    for (const Route& r : kRoutes) {
      if (r.name == name) Run([&] { (f.*r.handler)(&f); });
    }
  } else if (code == STN_CLICKED && c->kind == layout::Kind::kLabel) {
    if (name == "Label3") Run([&] { f.Label3Click(&f); });
    if (name == "Label15") Run([&] { f.Label15Click(&f); });
    if (name == "Label7") Run([&] { f.Label7Click(&f); });
  } else if (code == EN_SETFOCUS && name == "searchkeyword") {
    Run([&] { f.searchkeywordEnter(searchkeyword_.get()); });
  }
}

}  // namespace ui::win32
