// The real desktop and clipboard behind platform::Desktop and platform::Clipboard on Windows:
// MessageBoxW, ShellExecuteW and the clipboard's CF_UNICODETEXT. The program installs them
// once, before its window is made.
#pragma once

#include "platform/clipboard.h"
#include "platform/desktop.h"

namespace platform {

class Win32Desktop final : public Desktop {
 public:
  void ShowMessage(std::string_view caption, std::string_view text) override;
  void ShowErrorReport(std::string_view caption, std::string_view text) override;
  void OpenUrl(std::string_view url) override;
};

class Win32Clipboard final : public Clipboard {
 public:
  bool SetText(std::string_view text) override;
  std::optional<std::string> Text() override;
};

// Installs a process-wide Win32Desktop and Win32Clipboard.
void InstallWin32Desktop();

}  // namespace platform
