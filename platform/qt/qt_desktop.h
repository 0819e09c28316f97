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

// The program has been asked to end (kill, Ctrl+C, the end of the session): from now on the
// desktop shows and opens nothing more. A handler that was waiting on a message box when the
// request came runs to its end, but the address it would open next is not handed to a browser
// that the user would then find open after the program has gone.
void EndQtDesktop();

}  // namespace platform
