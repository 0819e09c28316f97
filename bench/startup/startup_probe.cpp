// kelmora-startup-probe: the kelmora program, built for measuring only. It starts exactly as
// the program does (title, window, database written, connection string), and as soon as the
// window has been painted for the first time it closes it the normal way (FormClose removes
// the file) and ends. Run under a display (Xvfb) by run_startup_bench.sh; prints the peak
// resident set size to standard error at the end.
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <string>

#include "resources/module_resource_table.h"
#include "ui/application.h"
#include "ui/qt/qt_form1.h"

namespace {

// Closes `window` once it has painted itself, from the event loop, as a user's click would.
class CloseWhenShown : public QObject {
 public:
  explicit CloseWhenShown(QWidget* window) : window_(window) { window->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Paint && !armed_) {
      armed_ = true;
      QTimer::singleShot(0, window_, [w = window_] { w->close(); });
    }
    return false;
  }

 private:
  QWidget* window_;
  bool armed_ = false;
};

void PrintPeakResidentSet(const char* who) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0)
      std::fprintf(stderr, "%s peak RSS %s\n", who, line.c_str() + 6);
  }
}

}  // namespace

int main() {
  ui::StartProgram(kelmora_resources::ModuleResourceTable());
  static char program_name[] = "kelmora";
  static char* qt_argv[] = {program_name, nullptr};
  int qt_argc = 1;
  int rc = 0;
  {
    ui::Application app(qt_argc, qt_argv);
    ui::InitializeApplication(app);
    ui::QtForm1 Form1;
    CloseWhenShown closer(&Form1);
    Form1.show();
    rc = app.exec();
  }
  PrintPeakResidentSet("kelmora");
  return rc;
}
