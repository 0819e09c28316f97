// The window on a Wayland desktop set to 200 %: a headless Weston whose one output has scale 2.
// The compositor's factor must reach the window, which then comes out at the same physical size
// (twice its pixels), shown, drawn at full resolution rather than blown up, with every control
// inside it, and answering a lookup.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QWindow>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop.h"
#include "platform/module_resources.h"
#include "resources/module_resource_table.h"
#include "tests/ui/ui_test_support.h"
#include "ui/qt/qt_form1.h"

namespace {

using kelmora_test::Utf8;

constexpr int kScale = 2;

// One Weston for the whole program, started before the QApplication connects to it.
class HeadlessWeston {
 public:
  static HeadlessWeston& Instance() {
    static HeadlessWeston weston;
    return weston;
  }
  bool running() const { return running_; }
  const std::string& log() const { return log_; }

 private:
  HeadlessWeston() {
    const QString root = QString::fromStdString(runtime_.path());
    const QString socket = QDir(root).filePath("wayland-kelmora");
    qputenv("XDG_RUNTIME_DIR", root.toUtf8());
    // The application is never destroyed, so its connection lasts to the process's end: the
    // compositor must outlive it, or Qt ends the program with status 1 when the connection
    // breaks. A watcher ends Weston once this process is gone.
    auto* watcher = new QProcess;  // never destroyed: that would end the watcher early
    watcher->setProcessChannelMode(QProcess::MergedChannels);
    const QString pid = QString::number(QCoreApplication::applicationPid());
    watcher->start(
        "sh", {"-c",
               "weston \"$@\" & w=$!; while kill -0 " + pid +
                   " 2>/dev/null && kill -0 $w 2>/dev/null; do sleep 0.2; done; "
                   "kill $w 2>/dev/null",
               "sh", "--backend=headless-backend.so", "--use-pixman", "--shell=desktop-shell.so",
               "--width=1600", "--height=1200", QString("--scale=%1").arg(kScale), "--idle-time=0",
               "--socket=wayland-kelmora"});
    if (!watcher->waitForStarted(10000)) {
      log_ = "cannot start sh: " + watcher->errorString().toStdString();
      return;
    }
    for (int i = 0; i < 200 && !QFileInfo::exists(socket); ++i) QThread::msleep(50);
    log_ = watcher->readAll().toStdString();
    running_ = QFileInfo::exists(socket);
    // An absolute name: the window tests move XDG_RUNTIME_DIR for the database file.
    qputenv("WAYLAND_DISPLAY", socket.toUtf8());
    qputenv("QT_QPA_PLATFORM", "wayland");
  }

  kelmora_test::TempDir runtime_;
  bool running_ = false;
  std::string log_;
};

class WaylandScaleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HeadlessWeston::Instance();
    kelmora_test::EnsureApplication();
  }

  void SetUp() override {
    ASSERT_TRUE(HeadlessWeston::Instance().running())
        << "no Wayland compositor: " << HeadlessWeston::Instance().log();
    form_.emplace();
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&*form_, 10000))
        << "the window was never shown by the compositor";
  }
  void TearDown() override {
    if (form_ && form_->isVisible()) form_->close();
  }

  kelmora_test::ScratchRuntime runtime_;
  platform::ScopedModuleResources resources_{kelmora_resources::ModuleResourceTable()};
  platform::ScopedDesktopRecorder seen_;
  std::optional<ui::QtForm1> form_;
};

TEST_F(WaylandScaleTest, TheWindowComesOutAtTwiceItsPixelsAndDrawsAtFullResolution) {
  EXPECT_EQ(QGuiApplication::platformName(), "wayland");
  EXPECT_EQ(form_->windowHandle()->devicePixelRatio(), kScale);
  EXPECT_EQ(form_->size(), QSize(650, 469));
  // What the window draws is the full-resolution picture, not a 1x one that the compositor
  // would have to blow up.
  const QPixmap picture = form_->grab();
  EXPECT_EQ(picture.size(), QSize(650 * kScale, 469 * kScale));
  EXPECT_EQ(picture.devicePixelRatio(), kScale);
  // Every control lies inside the client area, as at scale 1.
  for (QWidget* child : form_->findChildren<QWidget*>()) {
    if (!child->isVisibleTo(&*form_) || child->isWindow()) continue;
    const QRect in_form(child->mapTo(&*form_, QPoint(0, 0)), child->size());
    EXPECT_TRUE(form_->rect().contains(in_form)) << Utf8(child->objectName());
  }
}

TEST_F(WaylandScaleTest, ALookupAtTwiceTheScaleAnswers) {
  form_->searchkeyword->setText("13800138000");
  form_->Button_Search->click();
  EXPECT_TRUE(seen_.events().empty());
  EXPECT_EQ(Utf8(form_->Memo_Info->toPlainText()),
            "所查号码:13800138000\n卡 类 型:GSM\n归属省份:北京\n归属城市:北京\n城市邮编:100000\n"
            "城市区号:010\n" +
                std::string(49, '-'));
}

}  // namespace
