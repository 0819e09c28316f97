#include "platform/desktop.h"

#include <cstdio>
#include <utility>

namespace platform {
namespace {

// Without a desktop (tools, core tests) a message still reaches someone.
class StderrDesktop final : public Desktop {
 public:
  void ShowMessage(std::string_view caption, std::string_view text) override {
    std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
  }
  void ShowErrorReport(std::string_view caption, std::string_view text) override {
    ShowMessage(caption, text);
  }
  void OpenUrl(std::string_view) override {}
};

StderrDesktop& Fallback() {
  static StderrDesktop fallback;
  return fallback;
}

Desktop* g_desktop = nullptr;

std::string& Title() {
  static std::string title;
  return title;
}

Desktop& Current() { return g_desktop != nullptr ? *g_desktop : Fallback(); }

}  // namespace

void SetApplicationTitle(std::string title) { Title() = std::move(title); }
const std::string& ApplicationTitle() { return Title(); }

Desktop* SetDesktop(Desktop* desktop) { return std::exchange(g_desktop, desktop); }

void ShowMessage(std::string_view text) { Current().ShowMessage(ApplicationTitle(), text); }
void ReportError(std::string_view text) { Current().ShowErrorReport(ApplicationTitle(), text); }
void OpenUrl(std::string_view url) { Current().OpenUrl(url); }

ScopedDesktopRecorder::ScopedDesktopRecorder() : previous_(SetDesktop(this)) {}
ScopedDesktopRecorder::~ScopedDesktopRecorder() { SetDesktop(previous_); }

void ScopedDesktopRecorder::ShowMessage(std::string_view caption, std::string_view text) {
  events_.push_back({Kind::kMessage, std::string(caption), std::string(text)});
}
void ScopedDesktopRecorder::ShowErrorReport(std::string_view caption, std::string_view text) {
  events_.push_back({Kind::kErrorReport, std::string(caption), std::string(text)});
}
void ScopedDesktopRecorder::OpenUrl(std::string_view url) {
  events_.push_back({Kind::kUrl, std::string(), std::string(url)});
}

std::vector<std::string> ScopedDesktopRecorder::texts(Kind kind) const {
  std::vector<std::string> out;
  for (const Event& e : events_) {
    if (e.kind == kind) out.push_back(e.text);
  }
  return out;
}

}  // namespace platform
