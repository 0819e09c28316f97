// What every window test needs: one QApplication on Qt's offscreen platform, set up as the
// program sets itself up, and a scratch runtime folder for the database file.
#pragma once

#include <QApplication>
#include <QString>
#include <string>

#include "tests/platform/test_support.h"
#include "ui/application.h"

namespace kelmora_test {

inline QApplication& EnsureApplication() {
  static ui::Application* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "kelmora-test";
    static char* argv[] = {name, nullptr};
    auto* created = new ui::Application(argc, argv);  // lives as long as the process
    ui::InitializeApplication(*created);
    return created;
  }();
  return *app;
}

inline std::string Utf8(const QString& text) { return text.toStdString(); }

// XDG_RUNTIME_DIR pointed at a fresh folder, so the database file goes to
// <scratch>/kelmora/_.dll for the test's scope.
class ScratchRuntime {
 public:
  ScratchRuntime() : env_("XDG_RUNTIME_DIR", dir_.path()) {}
  std::string folder() const { return dir_.path() + "/kelmora"; }
  std::string database() const { return folder() + "/_.dll"; }
  std::string root() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace kelmora_test
