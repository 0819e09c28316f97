// What the window asks of the desktop: the application title, modal message boxes, the default
// report of an error that escaped a handler, and opening a web address in the default program.
//
// The program installs one Desktop that talks to the real desktop (platform/qt/qt_desktop.h);
// a test puts a recorder in its place for its own scope. Until anything is installed, messages
// go to standard error and addresses are dropped, so core code never needs a display.
// Not thread-safe: everything runs on the one UI thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // A modal box with `text`, one OK button, titled `caption`; returns when it is closed.
  virtual void ShowMessage(std::string_view caption, std::string_view text) = 0;
  // The same for an error that no handler caught: shown as an error, with its own text.
  virtual void ShowErrorReport(std::string_view caption, std::string_view text) = 0;
  // Hands `url` to the desktop's default program and returns at once; the outcome is not ours.
  virtual void OpenUrl(std::string_view url) = 0;
};

// The name the user sees for the running program; it captions every message box. UTF-8.
void SetApplicationTitle(std::string title);
const std::string& ApplicationTitle();

// Installs `desktop` (not owned; nullptr restores the fallback) and returns the one it replaces.
Desktop* SetDesktop(Desktop* desktop);

// The calls the handlers make. Texts are UTF-8; boxes are captioned with ApplicationTitle().
void ShowMessage(std::string_view text);
void ReportError(std::string_view text);
void OpenUrl(std::string_view url);

// Records instead of showing, while it lives. Nests: the previous desktop comes back afterwards.
class ScopedDesktopRecorder : public Desktop {
 public:
  enum class Kind { kMessage, kErrorReport, kUrl };
  struct Event {
    Kind kind;
    std::string caption;  // empty for kUrl
    std::string text;     // the message, the error's text or the address
  };

  ScopedDesktopRecorder();
  ~ScopedDesktopRecorder() override;
  ScopedDesktopRecorder(const ScopedDesktopRecorder&) = delete;
  ScopedDesktopRecorder& operator=(const ScopedDesktopRecorder&) = delete;

  void ShowMessage(std::string_view caption, std::string_view text) override;
  void ShowErrorReport(std::string_view caption, std::string_view text) override;
  void OpenUrl(std::string_view url) override;

  const std::vector<Event>& events() const { return events_; }
  std::vector<std::string> texts(Kind kind) const;  // in the order they came
  std::vector<std::string> messages() const { return texts(Kind::kMessage); }
  std::vector<std::string> error_reports() const { return texts(Kind::kErrorReport); }
  std::vector<std::string> urls() const { return texts(Kind::kUrl); }
  void clear() { events_.clear(); }

 private:
  Desktop* previous_;
  std::vector<Event> events_;
};

// Shorter names for the two uses tests make of a recorder.
using ScopedMessageRecorder = ScopedDesktopRecorder;
using ScopedUrlRecorder = ScopedDesktopRecorder;

}  // namespace platform
