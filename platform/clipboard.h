// The system clipboard as the window uses it: put plain text on it, and read back what it holds
// so that a copy can be confirmed before the user is told it worked.
//
// The program installs the real clipboard (platform/qt/qt_clipboard.h); a test puts a recorder
// in its place for its own scope. Until anything is installed there is no clipboard: setting
// fails and reading finds nothing. Not thread-safe: everything runs on the one UI thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces the clipboard's content with `text` (UTF-8) as plain Unicode text. False when the
  // clipboard could not be taken; true does not prove that the text is there (read it back).
  virtual bool SetText(std::string_view text) = 0;
  // The clipboard's plain text as UTF-8, or nullopt when it holds none or cannot be read.
  virtual std::optional<std::string> Text() = 0;
};

// Installs `clipboard` (not owned; nullptr restores "no clipboard") and returns the one it
// replaces.
Clipboard* SetClipboard(Clipboard* clipboard);

// The calls the handlers make, on whatever is installed.
bool SetClipboardText(std::string_view text);
std::optional<std::string> ClipboardText();

// An in-memory clipboard while it lives, which can be told to fail the way real ones do.
// Nests: the previous clipboard comes back afterwards.
class ScopedClipboardRecorder : public Clipboard {
 public:
  enum class Mode {
    kAccept,      // holds what is set
    kRefuse,      // another program holds it: setting fails, the content stays
    kLoseSilent,  // setting reports success, but the content stays (the owner took it back)
  };

  explicit ScopedClipboardRecorder(std::optional<std::string> content = std::nullopt);
  ~ScopedClipboardRecorder() override;
  ScopedClipboardRecorder(const ScopedClipboardRecorder&) = delete;
  ScopedClipboardRecorder& operator=(const ScopedClipboardRecorder&) = delete;

  bool SetText(std::string_view text) override;
  std::optional<std::string> Text() override { return content_; }

  void set_mode(Mode mode) { mode_ = mode; }
  const std::optional<std::string>& content() const { return content_; }
  int set_calls() const { return set_calls_; }

 private:
  Clipboard* previous_;
  std::optional<std::string> content_;
  Mode mode_ = Mode::kAccept;
  int set_calls_ = 0;
};

}  // namespace platform
