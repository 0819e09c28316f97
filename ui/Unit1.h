// Unit1: the main window TForm1, its controls as the stored layout (Unit1.ui) creates them,
// its data-access components and every event handler of the program.
//
// The handlers talk to their controls and queries directly. What they need from the desktop
// (message boxes, opening addresses, the clipboard, the special folder) comes through platform/,
// so tests can record it. An error that escapes a handler is shown by the default error report
// (platform::ReportError) and the program goes on. Used on the UI thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "platform/ado/ado.h"
#include "platform/desktop.h"
#include "platform/folder_use.h"
#include "ui/data_components.h"
#include "ui_Unit1.h"

// Set by FormCreate to the product text of the caption; cleared when the unit is finalised.
extern QString ProductCaption;

// What happens to a window after its closing handler; the main window's default ends the
// program.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

class TForm1 : public QWidget, public Ui::TForm1 {
  Q_OBJECT

 public:
  // Creates every control from the stored layout, the data-access components with their
  // design-time settings, applies the skin, and then runs FormCreate.
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Data-access components; none is opened here. The connection opens on the first query.
  std::unique_ptr<ado::TADOConnection> ADOConnection1;
  std::unique_ptr<TADOTable> ADOTable1;
  std::unique_ptr<ado::TADOQuery> ADOQuery1;
  std::unique_ptr<TDataSource> DataSource1;
  std::unique_ptr<ado::TADOQuery> ADOQuery2;  // its data source is DataSource1

  // Event handlers. Sender is the control that raised the event; no handler reads it.
  void FormCreate(QObject* Sender);
  void FormClose(QObject* Sender, TCloseAction& Action);
  void Button_SearchClick(QObject* Sender);
  void Button_RefreshClick(QObject* Sender);
  void Button_CopyClick(QObject* Sender);
  void Button_WebClick(QObject* Sender);
  void Button_UpdataClick(QObject* Sender);
  void Button_CloseClick(QObject* Sender);
  void Label3Click(QObject* Sender);
  void searchkeywordDblClick(QObject* Sender);
  void searchkeywordClick(QObject* Sender);
  void Label15Click(QObject* Sender);
  void searchkeywordEnter(QObject* Sender);
  void Button1Click(QObject* Sender);
  void Button2Click(QObject* Sender);
  // Key is the typed character's 16-bit code; setting it to 0 drops the character.
  void searchkeywordKeyPress(QObject* Sender, char16_t& Key);
  void Button6Click(QObject* Sender);
  void Button3Click(QObject* Sender);
  void Label7Click(QObject* Sender);

  // Postal code and area code of `City` from table YouBian, as the result text.
  QString QueryCityCodes(const QString& City);
  // File-system path of the shell special folder `Csidl`, without a trailing separator.
  static QString GetSpecialDir(int Csidl);
  // Starts the copy of the database that FormCreate writes, so that it runs while Qt itself
  // starts; FormCreate then only names the finished file. For main(), after the module's
  // resources are installed and before the window is created; needs no application object.
  static void StartDatabaseCopy();

  // Runs `handler` as the message loop runs an event handler: an error that escapes it goes
  // to the default error report, and the program goes on.
  template <typename Handler>
  void RunHandler(Handler&& handler);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ConnectHandlers();
  // Appends one result entry to Memo_Info as a line (two when it holds CR LF).
  void AppendMemoEntry(const QString& entry);
  bool FilterSearchKeywordKey(QKeyEvent* event);
  bool FilterSearchKeywordInput(class QInputMethodEvent* event);

  // This copy's share in the folder of the database file, from FormCreate to FormClose.
  std::optional<platform::FolderUse> folder_use_;
  bool shown_before_ = false;
};

template <typename Handler>
void TForm1::RunHandler(Handler&& handler) {
  try {
    std::forward<Handler>(handler)();
  } catch (const std::exception& e) {
    platform::ReportError(e.what());
  } catch (...) {
    platform::ReportError("Unknown error");
  }
}
