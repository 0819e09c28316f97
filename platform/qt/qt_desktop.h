// The real desktop behind platform::Desktop: Qt message boxes and QDesktopServices. The
// program installs it once, after the QApplication exists.
#pragma once

#include "platform/desktop.h"

namespace platform {

class QtDesktop final : public Desktop {
 public:
  void ShowMessage(std::string_view caption, std::string_view text) override;
  void ShowErrorReport(std::string_view caption, std::string_view text) override;
  void OpenUrl(std::string_view url) override;
};

// Installs a process-wide QtDesktop. REQUIRES: a QApplication exists.
void InstallQtDesktop();

}  // namespace platform
