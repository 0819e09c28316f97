// The few operations that TForm1's handlers perform on their controls, named as the window's
// class library names them. Each toolkit side (Qt on Linux, Win32 on Windows) puts its native
// controls behind these; a test can put plain objects behind them.
//
// Texts are UTF-16, as both toolkits hold them. Everything runs on the one UI thread.
#pragma once

#include <string>
#include <string_view>

namespace vcl {

// What an event hands its handler as the Sender; no handler of this program reads it.
class TObject {
 public:
  virtual ~TObject() = default;
};

// A one-line edit.
class TEdit : public TObject {
 public:
  virtual std::u16string Text() const = 0;
  virtual void SetText(std::u16string_view text) = 0;
};

// A multi-line edit whose text is a list of lines.
class TMemo : public TObject {
 public:
  // The whole text, its lines joined by CR LF.
  virtual std::u16string Text() const = 0;
  // Adds `line` as the new last line; a CR LF inside it starts a further line.
  virtual void LinesAdd(std::u16string_view line) = 0;
  virtual void SelectAll() = 0;
  virtual void Clear() = 0;
};

// A push button.
class TButton : public TObject {
 public:
  // While set, Enter that no other control takes for itself clicks this button.
  virtual void SetDefault(bool on) = 0;
  virtual bool Default() const = 0;
  // Clicks it from code: its click handler runs exactly as on a user's click.
  virtual void Click() = 0;
};

// The window itself.
class TForm : public TObject {
 public:
  virtual void SetCaption(std::u16string_view caption) = 0;
  // Closes it as its title-bar close button does; the closing handler runs.
  virtual void Close() = 0;
};

}  // namespace vcl
