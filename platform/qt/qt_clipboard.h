// The real clipboard behind platform::Clipboard: QGuiApplication's clipboard, plain text.
#pragma once

#include "platform/clipboard.h"

namespace platform {

class QtClipboard final : public Clipboard {
 public:
  bool SetText(std::string_view text) override;
  std::optional<std::string> Text() override;
};

// Installs a process-wide QtClipboard. REQUIRES: a QGuiApplication exists.
void InstallQtClipboard();

}  // namespace platform
