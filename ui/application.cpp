#include "ui/application.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <exception>

#include "platform/desktop.h"
#include "platform/qt/qt_clipboard.h"
#include "platform/qt/qt_desktop.h"
#include "platform/qt/termination_signals.h"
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

void StartProgram(std::span<const platform::ModuleResource> resources) {
  platform::CatchTerminationSignals();
  platform::InstallModuleResources(resources);
  TForm1::StartDatabaseCopy();
}

namespace {

// Closes the main window once no handler is running: a message box or menu that a handler is
// waiting on is closed first and the handler allowed to finish, so that FormClose never runs
// under a handler that still uses the connection.
void CloseWhenIdle(const QPointer<QWidget>& window) {
  if (window.isNull()) return;
  if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  if (QApplication::activePopupWidget() != nullptr ||
      QApplication::activeModalWidget() != nullptr || QThread::currentThread()->loopLevel() > 1) {
    QTimer::singleShot(10, window, [window] { CloseWhenIdle(window); });
    return;
  }
  window->close();
}

}  // namespace

void EndOnTerminationRequest(QWidget& main_window) {
  const QPointer<QWidget> window(&main_window);
  platform::OnTerminationRequest(&main_window, [window] { CloseWhenIdle(window); });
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
