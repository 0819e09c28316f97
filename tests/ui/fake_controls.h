// Plain objects behind the control operations of ui/form/controls.h, so that TForm1's handlers
// run without a toolkit or a display and a test reads what they left in each control.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/form/controls.h"

namespace kelmora_test {

class FakeEdit : public vcl::TEdit {
 public:
  std::u16string Text() const override { return text; }
  void SetText(std::u16string_view t) override { text = t; }
  std::u16string text;
};

// Holds its lines as a list; a CR LF inside an added line starts a further line, as in the
// toolkits' memos.
class FakeMemo : public vcl::TMemo {
 public:
  std::u16string Text() const override {
    std::u16string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? u"\r\n" : u"") + lines[i];
    return joined;
  }
  void LinesAdd(std::u16string_view line) override {
    std::u16string rest(line);
    for (std::size_t at; (at = rest.find(u"\r\n")) != std::u16string::npos;) {
      lines.push_back(rest.substr(0, at));
      rest.erase(0, at + 2);
    }
    lines.push_back(rest);
  }
  void SelectAll() override { all_selected = true; }
  void Clear() override { lines.clear(); }
  std::vector<std::u16string> lines;
  bool all_selected = false;
};

class FakeButton : public vcl::TButton {
 public:
  explicit FakeButton(std::function<void()> on_click = {}) : on_click_(std::move(on_click)) {}
  void SetDefault(bool on) override { is_default = on; }
  bool Default() const override { return is_default; }
  void Click() override {
    if (on_click_) on_click_();
  }
  bool is_default = false;

 private:
  std::function<void()> on_click_;
};

class FakeForm : public vcl::TForm {
 public:
  void SetCaption(std::u16string_view c) override { caption = c; }
  void Close() override { ++closes; }
  std::u16string caption;
  int closes = 0;
};

}  // namespace kelmora_test
