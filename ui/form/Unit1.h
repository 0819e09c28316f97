// Unit1: the main window's class TForm1 as the toolkits share it: its data-access components
// and every event handler of the program, written once.
//
// The handlers talk to their controls by name through the operations of ui/form/controls.h;
// each toolkit side (ui/qt, ui/win32) makes the native controls from the stored layout
// (ui/form/layout.h), stands them behind those operations and routes their events here. What
// the handlers need from the desktop (message boxes, opening addresses, the clipboard, the
// special folder) comes through platform/, so tests can record it. An error that escapes a
// handler run through RunHandler is shown by the default error report (platform::ReportError)
// and the program goes on. Used on the UI thread only.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ado/ado.h"
#include "platform/desktop.h"
#include "platform/folder_use.h"
#include "ui/data_components.h"
#include "ui/form/controls.h"

// Set by FormCreate to the product text of the caption; cleared when the unit is finalised.
extern std::u16string ProductCaption;

// What happens to a window after its closing handler; the main window's default ends the
// program.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

class TForm1 : public vcl::TObject {
 public:
  // The controls the handlers use, made by the toolkit side; not owned, and they outlive this.
  struct Controls {
    vcl::TForm* Self;
    vcl::TEdit* searchkeyword;
    vcl::TEdit* Edit_SoftVer;
    vcl::TMemo* Memo_Info;
    vcl::TButton* Button_Search;
    vcl::TButton* Button1;
  };

  // The data-access components with their design-time settings; FormCreate is not run here
  // (the toolkit side runs it once its controls exist).
  explicit TForm1(const Controls& controls);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  vcl::TEdit* const searchkeyword;
  vcl::TEdit* const Edit_SoftVer;
  vcl::TMemo* const Memo_Info;
  vcl::TButton* const Button_Search;
  vcl::TButton* const Button1;

  // Data-access components; none is opened here. The connection opens on the first query.
  std::unique_ptr<ado::TADOConnection> ADOConnection1;
  std::unique_ptr<TADOTable> ADOTable1;
  std::unique_ptr<ado::TADOQuery> ADOQuery1;
  std::unique_ptr<TDataSource> DataSource1;
  std::unique_ptr<ado::TADOQuery> ADOQuery2;  // its data source is DataSource1

  // Event handlers. Sender is the control that raised the event; no handler reads it.
  void FormCreate(vcl::TObject* Sender);
  void FormClose(vcl::TObject* Sender, TCloseAction& Action);
  void Button_SearchClick(vcl::TObject* Sender);
  void Button_RefreshClick(vcl::TObject* Sender);
  void Button_CopyClick(vcl::TObject* Sender);
  void Button_WebClick(vcl::TObject* Sender);
  void Button_UpdataClick(vcl::TObject* Sender);
  void Button_CloseClick(vcl::TObject* Sender);
  void Label3Click(vcl::TObject* Sender);
  void searchkeywordDblClick(vcl::TObject* Sender);
  void searchkeywordClick(vcl::TObject* Sender);
  void Label15Click(vcl::TObject* Sender);
  void searchkeywordEnter(vcl::TObject* Sender);
  void Button1Click(vcl::TObject* Sender);
  void Button2Click(vcl::TObject* Sender);
  // Key is the typed character's 16-bit code; setting it to 0 drops the character.
  void searchkeywordKeyPress(vcl::TObject* Sender, char16_t& Key);
  void Button6Click(vcl::TObject* Sender);
  void Button3Click(vcl::TObject* Sender);
  void Label7Click(vcl::TObject* Sender);

  // Postal code and area code of `City` from table YouBian, as the result text.
  std::u16string QueryCityCodes(std::u16string_view City);
  // File-system path of the shell special folder `Csidl`, without a trailing separator.
  static std::string GetSpecialDir(int Csidl);
  // Where the database file goes: the Windows folder's stand-in and "_.dll". Worked out
  // afresh at each use.
  static std::string DatabaseFilePath();
  // Starts the copy of the database that FormCreate writes, so that it runs while the toolkit
  // itself starts; FormCreate then only names the finished file. For main(), after the
  // module's resources are installed and before the window is created.
  static void StartDatabaseCopy();

  // Runs `handler` as the message loop runs an event handler: an error that escapes it goes
  // to the default error report, and the program goes on.
  template <typename Handler>
  static void RunHandler(Handler&& handler);

 private:
  vcl::TForm* const Self;
  // This copy's share in the folder of the database file, from FormCreate to FormClose.
  std::optional<platform::FolderUse> folder_use_;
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
