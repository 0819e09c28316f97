// bare-window-probe: the yardstick for kelmora-startup-probe. A plain Qt window of the same
// size, shown and closed after its first paint, with nothing else: no layout, no skin, no
// database.
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

class BareWindow : public QWidget {
 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::Paint && !armed_) {
      armed_ = true;
      QTimer::singleShot(0, this, [this] { close(); });
    }
    return QWidget::event(e);
  }

 private:
  bool armed_ = false;
};

}  // namespace

int main() {
  static char program_name[] = "bare-window";
  static char* qt_argv[] = {program_name, nullptr};
  int qt_argc = 1;
  int rc = 0;
  {
    QApplication app(qt_argc, qt_argv);
    BareWindow window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.setFixedSize(650, 469);
    window.show();
    rc = app.exec();
  }
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) std::fprintf(stderr, "bare peak RSS %s\n", line.c_str() + 6);
  }
  return rc;
}
