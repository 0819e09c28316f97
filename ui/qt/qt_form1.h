// The main window on Linux: the Qt widgets that the stored layout Unit1.ui creates, standing
// behind the operations of ui/form/controls.h, with their events routed to TForm1's handlers
// (ui/form/Unit1.h). What Qt delivers differently from the Windows controls - key presses
// instead of typed character codes, Enter and the default button, the first show - is turned
// into what the handlers expect here. Used on the UI thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>

#include "ui/form/Unit1.h"
#include "ui_Unit1.h"

class QInputMethodEvent;

namespace ui {

class QtForm1 : public QWidget, public Ui::TForm1 {
  Q_OBJECT

 public:
  // Creates every control from the stored layout, applies the skin, makes TForm1 over the
  // controls and runs FormCreate.
  explicit QtForm1(QWidget* parent = nullptr);
  ~QtForm1() override;
  QtForm1(const QtForm1&) = delete;
  QtForm1& operator=(const QtForm1&) = delete;

  // The handlers and the data-access components.
  ::TForm1& form() { return *form_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Edit;
  class Memo;
  class Button;
  class Window;

  void ConnectHandlers();
  bool FilterSearchKeywordKey(QKeyEvent* event);
  bool FilterSearchKeywordInput(QInputMethodEvent* event);

  std::unique_ptr<Edit> searchkeyword_, edit_softver_;
  std::unique_ptr<Memo> memo_info_;
  std::unique_ptr<Button> button_search_, button1_;
  std::unique_ptr<Window> self_;
  std::unique_ptr<::TForm1> form_;
  bool shown_before_ = false;
};

}  // namespace ui
