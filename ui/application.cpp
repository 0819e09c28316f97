#include "ui/application.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QString>
#include <QStringList>
#include <QTranslator>
#include <exception>

#include "platform/desktop.h"
#include "platform/qt/qt_clipboard.h"
#include "platform/qt/qt_desktop.h"
#include "ui/art.h"
#include "ui/qt/qt_form1.h"

// Q_INIT_RESOURCE names a function at global scope, so it is called from here.
static void InitKelmoraUiResources() { Q_INIT_RESOURCE(kelmora_ui); }

namespace ui {

void EnsureResources() {
  static const bool done = [] {
    InitKelmoraUiResources();
    return true;
  }();
  (void)done;
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    platform::ReportError(e.what());
  } catch (...) {
    platform::ReportError("Unknown error");
  }
  return false;
}

void PrepareProcess() {
  // Qt 6 scales by the screen's dpi unless told not to; the window's sizes are pixels.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
}

void StartProgram(std::span<const platform::ModuleResource> resources) {
  PrepareProcess();
  platform::InstallModuleResources(resources);
  TForm1::StartDatabaseCopy();
}

void InstallFontAliases() {
  // The layout names the Windows font 宋体 (SimSun). Linux desktops rarely carry it, so the
  // name resolves to the CJK fonts a Debian desktop has, in order of likeness.
  static const bool installed = [] {
    const QStringList stand_ins = {"SimSun",           "NSimSun",           "WenQuanYi Micro Hei",
                                   "Noto Sans CJK SC", "Noto Serif CJK SC", "Droid Sans Fallback"};
    QFont::insertSubstitutions(QString::fromUtf8("宋体"), stand_ins);
    return true;
  }();
  (void)installed;
}

void InstallQtTranslations(QApplication& app) {
  // Every text of the window is Chinese, whatever the desktop's language: the toolkit's own
  // texts (message box buttons, the edit menu) follow it. Without the translations installed
  // they stay English; nothing else changes.
  static QTranslator translator;
  static const bool loaded = translator.load(QStringLiteral("qtbase_zh_CN"),
                                             QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  if (loaded) app.installTranslator(&translator);
}

void InitializeApplication(QApplication& app) {
  platform::SetApplicationTitle(kApplicationTitle);
  // The name the taskbar shows. Not the display name: Qt would append that to every caption.
  QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  QApplication::setDesktopFileName(QStringLiteral("kelmora"));
  EnsureResources();
  app.setWindowIcon(QIcon(ArtPixmap(QStringLiteral(":/kelmora/icon.argb"))));
  platform::InstallQtDesktop();
  platform::InstallQtClipboard();
  InstallFontAliases();
  InstallQtTranslations(app);
}

}  // namespace ui
