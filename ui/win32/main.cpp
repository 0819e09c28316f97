// kelmora.exe: the application title, the main window, the message loop. It reads no command
// line, environment or settings of its own.
#include <windows.h>
// The other Windows headers need windows.h before them.
#include <commctrl.h>

#include <exception>

#include "build_settings.h"
#include "platform/desktop.h"
#include "platform/win32/win32_desktop.h"
#include "ui/form/Unit1.h"
#include "ui/win32/win32_form1.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*command_line*/,
                   int /*show*/) {
  platform::SetApplicationTitle(build_settings::kApplicationTitle);
  platform::InstallWin32Desktop();
  INITCOMMONCONTROLSEX classes = {sizeof classes,
                                  ICC_TAB_CLASSES | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&classes);
  TForm1::StartDatabaseCopy();
  try {
    ui::win32::Win32Form1 Form1(instance);
    Form1.Show();
    return Form1.Run();
  } catch (const std::exception& e) {
    platform::ReportError(e.what());
    return 1;
  }
}
