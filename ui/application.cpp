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
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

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

namespace {

// While the QApplication is being made, what its platform plugin says is held back: when no
// display can be reached, Qt ends the process with abort() after a screenful of advice about
// reinstalling; the program says instead in one line why no window can open and ends with
// status 1. The database file is not written yet at that point (only its unnamed head start,
// which goes with the process), so nothing is left behind.
QtMessageHandler previous_handler = nullptr;
std::vector<std::pair<QtMsgType, std::string>>& HeldMessages() {
  static std::vector<std::pair<QtMsgType, std::string>> held;
  return held;
}

// The held message that holds WORD, the last one first.
std::string HeldMessageWith(const char* word) {
  for (auto it = HeldMessages().rbegin(); it != HeldMessages().rend(); ++it) {
    if (it->second.find(word) != std::string::npos) return it->second;
  }
  return {};
}

std::string WhyNoWindow(const std::string& fatal) {
  std::string why;
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) why = HeldMessageWith("platform plugin");
  if (why.empty() && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    why = "no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  }
  if (why.empty()) why = HeldMessageWith("display");
  if (why.empty()) why = fatal.substr(0, fatal.find('\n'));
  return why;
}

void HoldStartMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtFatalMsg) {
    HeldMessages().emplace_back(type, text.toStdString());
    return;
  }
  const std::string line =
      "kelmora: cannot open the window: " + WhyNoWindow(text.toStdString()) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

void ReleaseStartMessages() {
  qInstallMessageHandler(previous_handler);
  for (const auto& [type, text] : HeldMessages()) {
    const QMessageLogContext none;
    if (previous_handler != nullptr) {
      previous_handler(type, none, QString::fromStdString(text));
    } else {
      std::fprintf(stderr, "%s\n", text.c_str());
    }
  }
  HeldMessages().clear();
}

}  // namespace

void StartProgram(std::span<const platform::ModuleResource> resources) {
  previous_handler = qInstallMessageHandler(HoldStartMessages);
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

// Listens for requests while the main window is being made; gone once the window listens.
QPointer<QObject> g_start_listener;
bool g_requested_during_start = false;

}  // namespace

void HoldTerminationRequestsDuringStart(QApplication& app) {
  if (!g_start_listener.isNull()) return;
  g_start_listener = new QObject(&app);
  platform::OnTerminationRequest(g_start_listener, [] {
    g_requested_during_start = true;
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
}

bool EndOnTerminationRequest(QWidget& main_window) {
  delete g_start_listener.data();
  if (g_requested_during_start) {
    main_window.close();
    return false;
  }
  const QPointer<QWidget> window(&main_window);
  platform::OnTerminationRequest(&main_window, [window] {
    platform::EndQtDesktop();
    CloseWhenIdle(window);
  });
  return true;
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
  const QtMessageHandler current = qInstallMessageHandler(nullptr);
  if (current == HoldStartMessages) {
    ReleaseStartMessages();
  } else {
    qInstallMessageHandler(current);
  }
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
