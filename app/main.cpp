// The kelmora program: the application object, its title, the main window, the message loop.
// It reads no command line, environment or settings of its own.
#include <QApplication>

#include "resources/module_resource_table.h"
#include "ui/application.h"
#include "ui/qt/qt_form1.h"

int main() {
  ui::StartProgram(kelmora_resources::ModuleResourceTable());
  // Qt would take its own options from the command line; the program takes none.
  static char program_name[] = "kelmora";
  static char* qt_argv[] = {program_name, nullptr};
  int qt_argc = 1;
  ui::Application app(qt_argc, qt_argv);
  ui::InitializeApplication(app);

  ui::HoldTerminationRequestsDuringStart(app);
  ui::QtForm1 Form1;
  if (!ui::EndOnTerminationRequest(Form1)) return 0;
  Form1.show();
  return app.exec();
}
