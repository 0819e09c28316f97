#include "platform/clipboard.h"

#include <utility>

namespace platform {
namespace {

Clipboard* g_clipboard = nullptr;

}  // namespace

Clipboard* SetClipboard(Clipboard* clipboard) { return std::exchange(g_clipboard, clipboard); }

bool SetClipboardText(std::string_view text) {
  return g_clipboard != nullptr && g_clipboard->SetText(text);
}

std::optional<std::string> ClipboardText() {
  if (g_clipboard == nullptr) return std::nullopt;
  return g_clipboard->Text();
}

ScopedClipboardRecorder::ScopedClipboardRecorder(std::optional<std::string> content)
    : previous_(SetClipboard(this)), content_(std::move(content)) {}

ScopedClipboardRecorder::~ScopedClipboardRecorder() { SetClipboard(previous_); }

bool ScopedClipboardRecorder::SetText(std::string_view text) {
  ++set_calls_;
  switch (mode_) {
    case Mode::kAccept:
      content_ = std::string(text);
      return true;
    case Mode::kRefuse:
      return false;
    case Mode::kLoseSilent:
      return true;
  }
  return false;
}

}  // namespace platform
