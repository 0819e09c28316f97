#include "platform/win32/win32_desktop.h"

#include <windows.h>
// The other Windows headers need windows.h before them.
#include <shellapi.h>

#include <cstring>
#include <string>

namespace platform {
namespace {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8(const wchar_t* wide, std::size_t length) {
  if (length == 0) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

// Boxes belong to the window the user is working in, so that they are modal to it.
void Box(std::string_view caption, std::string_view text, UINT icon) {
  MessageBoxW(GetActiveWindow(), Wide(text).c_str(), Wide(caption).c_str(),
              MB_OK | icon | MB_TASKMODAL);
}

// Another program may hold the clipboard for a moment.
bool OpenClipboardSoon() {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (OpenClipboard(GetActiveWindow())) return true;
    Sleep(20);
  }
  return false;
}

}  // namespace

void Win32Desktop::ShowMessage(std::string_view caption, std::string_view text) {
  Box(caption, text, 0);
}

void Win32Desktop::ShowErrorReport(std::string_view caption, std::string_view text) {
  Box(caption, text, MB_ICONERROR);
}

void Win32Desktop::OpenUrl(std::string_view url) {
  // Only web addresses are ours to open: anything else could name a program to start.
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return;
  ShellExecuteW(GetActiveWindow(), nullptr, Wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

bool Win32Clipboard::SetText(std::string_view text) {
  const std::wstring wide = Wide(text);
  const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (memory == nullptr) return false;
  void* target = GlobalLock(memory);
  if (target == nullptr) {
    GlobalFree(memory);
    return false;
  }
  std::memcpy(target, wide.c_str(), bytes);
  GlobalUnlock(memory);
  if (!OpenClipboardSoon()) {
    GlobalFree(memory);
    return false;
  }
  EmptyClipboard();
  const bool set = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
  if (!set) GlobalFree(memory);  // the clipboard owns it only once it was taken
  CloseClipboard();
  return set;
}

std::optional<std::string> Win32Clipboard::Text() {
  if (!OpenClipboardSoon()) return std::nullopt;
  std::optional<std::string> text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
      const std::size_t limit = GlobalSize(data) / sizeof(wchar_t);
      std::size_t length = 0;
      while (length < limit && wide[length] != L'\0') ++length;
      text = Utf8(wide, length);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

void InstallWin32Desktop() {
  static Win32Desktop desktop;
  static Win32Clipboard clipboard;
  SetDesktop(&desktop);
  SetClipboard(&clipboard);
}

}  // namespace platform
