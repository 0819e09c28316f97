#include "platform/qt/qt_desktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QUrl>

namespace platform {
namespace {

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void ShowBox(QMessageBox::Icon icon, std::string_view caption, std::string_view text) {
  QMessageBox box(icon, FromUtf8(caption), FromUtf8(text), QMessageBox::Ok,
                  QApplication::activeWindow());
  // The one button carries its text only; some styles add a picture to standard buttons.
  box.button(QMessageBox::Ok)->setIcon(QIcon());
  box.exec();
}

}  // namespace

namespace {
bool ending = false;
}  // namespace

void EndQtDesktop() { ending = true; }

void QtDesktop::ShowMessage(std::string_view caption, std::string_view text) {
  if (ending) return;
  ShowBox(QMessageBox::NoIcon, caption, text);
}

void QtDesktop::ShowErrorReport(std::string_view caption, std::string_view text) {
  if (ending) return;
  ShowBox(QMessageBox::Critical, caption, text);
}

void QtDesktop::OpenUrl(std::string_view url) {
  if (ending) return;
  // Only web addresses are ours to open; anything else is not handed to the desktop.
  const QUrl target(FromUtf8(url), QUrl::TolerantMode);
  if (!target.isValid() || (target.scheme() != "http" && target.scheme() != "https")) return;
  (void)QDesktopServices::openUrl(target);
}

void InstallQtDesktop() {
  static QtDesktop desktop;
  SetDesktop(&desktop);
}

}  // namespace platform
