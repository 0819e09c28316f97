// The main window as its stored layout builds it: every control, the pages, the tab order,
// the frame, the caption and the design-time settings of the data-access components.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

#include "build_settings.h"
#include "platform/desktop.h"
#include "platform/module_resources.h"
#include "platform/qt/qt_desktop.h"
#include "tests/ui/ui_test_support.h"
#include "ui/art.h"
#include "ui/form/layout.h"
#include "ui/form/text.h"
#include "ui/qt/qt_form1.h"

namespace {

using kelmora_test::Utf8;

constexpr std::array<std::byte, 4> kFakeDatabase = {std::byte{'J'}, std::byte{'e'}, std::byte{'t'},
                                                    std::byte{'4'}};
const platform::ModuleResource kTable[] = {{"MDB", "_", 2052, kFakeDatabase}};

class WindowLayoutTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kelmora_test::EnsureApplication(); }

  WindowLayoutTest() : table_(kTable) {}
  ~WindowLayoutTest() override { form_->close(); }

  kelmora_test::ScratchRuntime runtime_;
  platform::ScopedModuleResources table_;
  platform::ScopedDesktopRecorder seen_;
  std::unique_ptr<ui::QtForm1> form_ = std::make_unique<ui::QtForm1>();
};

QString TextOf(const QWidget* w) {
  if (auto* x = qobject_cast<const QLabel*>(w)) return x->text();
  if (auto* x = qobject_cast<const QAbstractButton*>(w)) return x->text();
  if (auto* x = qobject_cast<const QLineEdit*>(w)) return x->text();
  if (auto* x = qobject_cast<const QPlainTextEdit*>(w)) return x->toPlainText();
  return QString();
}

const std::string kQqPanel = std::string("HalvoretQQ群:") + build_settings::kQqGroup;

// The Qt class that stands for each kind of control of the stored layout.
const char* QtClass(ui::layout::Kind kind) {
  using enum ui::layout::Kind;
  switch (kind) {
    case kPicture:
    case kLabel:
      return "QLabel";
    case kPageControl:
      return "QTabWidget";
    case kGroupBox:
      return "QGroupBox";
    case kEdit:
      return "QLineEdit";
    case kMemo:
      return "QPlainTextEdit";
    case kButton:
      return "QPushButton";
    case kRadio:
      return "QRadioButton";
    case kStatusBar:
      return "QStatusBar";
  }
  return "";
}

TEST_F(WindowLayoutTest, EveryControlHasItsKindPlaceTextAndVisibility) {
  for (const ui::layout::Control& c : ui::layout::Controls()) {
    SCOPED_TRACE(c.name);
    auto* w = form_->findChild<QWidget*>(QString::fromUtf8(c.name.data(), c.name.size()));
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->metaObject()->className(), QtClass(c.kind));
    ASSERT_NE(w->parentWidget(), nullptr);
    EXPECT_EQ(Utf8(w->parentWidget()->objectName()), c.parent);
    EXPECT_EQ(w->x(), c.left);
    EXPECT_EQ(w->y(), c.top);
    if (qobject_cast<QLabel*>(w) != nullptr && !c.text.empty()) {
      // Labels size themselves to their text from their stored place, as on Windows.
      EXPECT_GE(w->width(), c.width);
      EXPECT_GE(w->height(), c.height);
      EXPECT_LE(w->height(), c.height + 6);
      EXPECT_GE(w->width(), w->sizeHint().width());
      EXPECT_LE(w->x() + w->width(), w->parentWidget()->width());
    } else {
      EXPECT_EQ(w->width(), c.width);
      EXPECT_EQ(w->height(), c.height);
    }
    EXPECT_EQ(Utf8(TextOf(w)), ui::layout::InitialText(c));
    EXPECT_EQ(w->isHidden(), (c.options & ui::layout::kHidden) != 0);
  }
}

TEST_F(WindowLayoutTest, ControlSettings) {
  EXPECT_EQ(form_->searchkeyword->maxLength(), 32767);             // no limit of its own
  EXPECT_TRUE(form_->searchkeyword->placeholderText().isEmpty());  // the prompt is text
  EXPECT_FALSE(form_->Edit_SoftVer->hasFrame());
  EXPECT_FALSE(form_->Edit_SoftVer->isReadOnly());
  EXPECT_FALSE(form_->Memo_Info->isReadOnly());
  struct ScrollCase {
    QPlainTextEdit* memo;
    Qt::ScrollBarPolicy vertical;
  };
  for (const ScrollCase& c : {ScrollCase{form_->Memo_Info, Qt::ScrollBarAlwaysOn},
                              ScrollCase{form_->Memo1, Qt::ScrollBarAlwaysOn},
                              ScrollCase{form_->Memo2, Qt::ScrollBarAlwaysOn},
                              ScrollCase{form_->Memo3, Qt::ScrollBarAlwaysOff},
                              ScrollCase{form_->Memo4, Qt::ScrollBarAlwaysOff}}) {
    SCOPED_TRACE(Utf8(c.memo->objectName()));
    EXPECT_EQ(c.memo->verticalScrollBarPolicy(), c.vertical);
    EXPECT_EQ(c.memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(c.memo->tabChangesFocus());
  }
  EXPECT_EQ(form_->Memo_Info->frameShape(), QFrame::NoFrame);
  EXPECT_EQ(form_->Memo1->frameShape(), QFrame::NoFrame);
  EXPECT_EQ(form_->Label15->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(form_->Label7->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(form_->Label3->cursor().shape(), Qt::WhatsThisCursor);
  for (QLabel* link : {form_->Label15, form_->Label7}) {
    link->ensurePolished();
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor("purple"));
  }
}

TEST_F(WindowLayoutTest, PagesComeInTabOrderWithTheirCaptionsAndFillingGroupBoxes) {
  const auto pages = ui::layout::Pages();
  ASSERT_EQ(form_->PageControl1->count(), static_cast<int>(pages.size()));
  EXPECT_EQ(form_->PageControl1->currentIndex(), 0);
  EXPECT_EQ(form_->PageControl1->tabPosition(), QTabWidget::North);
  for (int i = 0; i < 4; ++i) {
    const ui::layout::Page& want = pages[static_cast<std::size_t>(i)];
    SCOPED_TRACE(want.name);
    QWidget* page = form_->PageControl1->widget(i);
    EXPECT_EQ(Utf8(page->objectName()), want.name);
    EXPECT_EQ(Utf8(form_->PageControl1->tabText(i)), want.caption);
    auto* box = page->findChild<QGroupBox*>(QString::fromUtf8(want.group_box.data()),
                                            Qt::FindDirectChildrenOnly);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->geometry(),
              QRect(0, 0, ui::layout::kGroupBoxWidth, ui::layout::kGroupBoxHeight));
    EXPECT_TRUE(box->title().isEmpty());
    EXPECT_TRUE(form_->PageControl1->tabIcon(i).isNull());
  }
}

TEST_F(WindowLayoutTest, TabKeyVisitsControlsInTheirOrder) {
  form_->show();
  form_->activateWindow();
  QApplication::setActiveWindow(form_.get());
  QApplication::processEvents();
  // The tab bar stands for the page control; the hidden Button_Refresh is never visited,
  // and of the radio group only the checked button takes the focus.
  const std::vector<std::vector<std::string>> expected = {
      {"PageControl1", "Button_Copy", "Button_Search", "searchkeyword", "Memo_Info", "Button1",
       "Button2", "Button_Close", "Button_Updata", "Button_Web", "PageControl1"},
      {"PageControl1", "Memo3", "Memo4", "Button6", "Button7", "Button_Close", "Button_Updata",
       "Button_Web", "PageControl1"},
      {"PageControl1", "RadioButton1", "Edit_HaoDuan", "Memo2", "Button3", "Button4", "Button5",
       "Edit_DiQu", "Edit_ChengShi", "Button_Close", "Button_Updata", "Button_Web", "PageControl1"},
      {"PageControl1", "Edit_SoftVer", "Memo1", "Button_Close", "Button_Updata", "Button_Web",
       "PageControl1"},
  };
  for (int page = 0; page < 4; ++page) {
    SCOPED_TRACE(page);
    form_->PageControl1->setCurrentIndex(page);
    form_->PageControl1->tabBar()->setFocus(Qt::OtherFocusReason);
    std::vector<std::string> visited;
    for (std::size_t step = 0; step < expected[page].size(); ++step) {
      QWidget* focus = QApplication::focusWidget();
      ASSERT_NE(focus, nullptr);
      visited.push_back(focus == form_->PageControl1->tabBar() ? "PageControl1"
                                                               : Utf8(focus->objectName()));
      QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
      QApplication::sendEvent(focus, &tab);
    }
    EXPECT_EQ(visited, expected[page]);
  }
  EXPECT_FALSE(form_->Button_Refresh->isVisible());
}

TEST_F(WindowLayoutTest, FrameIsFixedWithoutMinimiseOrMaximise) {
  EXPECT_EQ(form_->size(), QSize(650, 469));
  EXPECT_EQ(form_->minimumSize(), QSize(650, 469));
  EXPECT_EQ(form_->maximumSize(), QSize(650, 469));
  EXPECT_GE(form_->minimumWidth(), 270);
  const Qt::WindowFlags flags = form_->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
}

TEST_F(WindowLayoutTest, CentredOnTheDesktopWhenFirstShown) {
  form_->move(287, 210);
  form_->show();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(form_->pos(),
            QPoint(area.x() + (area.width() - 650) / 2, area.y() + (area.height() - 469) / 2));
}

TEST_F(WindowLayoutTest, CaptionIsProductTextAndVersion) {
  EXPECT_EQ(Utf8(form_->windowTitle()), "Kelmora[离线个人版] 1.0.20130320");
  EXPECT_EQ(ui::ToUtf8(ProductCaption), "Kelmora[离线个人版]");
  EXPECT_EQ(Utf8(QApplication::applicationName()), "Tovrane V1.0");
  EXPECT_EQ(platform::ApplicationTitle(), "Tovrane V1.0");
  // The caption keeps the version read at creation.
  form_->Edit_SoftVer->setText("2.0");
  EXPECT_EQ(Utf8(form_->windowTitle()), "Kelmora[离线个人版] 1.0.20130320");
  EXPECT_TRUE(seen_.events().empty());
}

TEST_F(WindowLayoutTest, EnterRunsNoQueryWhileTheQueryButtonIsNotDefault) {
  form_->show();
  int clicks = 0;
  QObject::connect(form_->Button_Search, &QPushButton::clicked, [&clicks] { ++clicks; });
  EXPECT_FALSE(form_->Button_Search->isDefault());
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(form_.get(), &enter);
  EXPECT_EQ(clicks, 0);

  // Once it is the default, a plain Enter that no control takes clicks it - on page 1 only.
  form_->Button_Search->setDefault(true);
  QKeyEvent again(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(form_.get(), &again);
  EXPECT_EQ(clicks, 1);
  form_->PageControl1->setCurrentIndex(3);
  QKeyEvent elsewhere(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(form_.get(), &elsewhere);
  EXPECT_EQ(clicks, 1);
}

TEST_F(WindowLayoutTest, StatusBarHasTwoPanels) {
  EXPECT_EQ(form_->StatusBar1_Panel1->x(), 0);
  EXPECT_EQ(form_->StatusBar1_Panel1->width(), 300);
  EXPECT_TRUE(form_->StatusBar1_Panel1->text().isEmpty());
  EXPECT_GE(form_->StatusBar1_Panel2->width(), 150);  // the last panel reaches the right edge
  EXPECT_EQ(form_->StatusBar1_Panel2->geometry().right(), form_->StatusBar1->width() - 1);
  EXPECT_EQ(Utf8(form_->StatusBar1_Panel2->text()), kQqPanel);
  EXPECT_FALSE(form_->StatusBar1->isSizeGripEnabled());
}

TEST_F(WindowLayoutTest, BannerAndIconAreDrawnAtNaturalSize) {
  const QPixmap banner = form_->Image1->pixmap();
  EXPECT_EQ(banner.size(), QSize(649, 75));
  EXPECT_TRUE(banner.hasAlphaChannel());
  EXPECT_FALSE(form_->Image1->hasScaledContents());
  EXPECT_EQ(form_->Image1->alignment(), Qt::AlignLeft | Qt::AlignTop);

  const QImage icon = ui::ArtPixmap(QStringLiteral(":/kelmora/icon.argb")).toImage();
  EXPECT_EQ(icon.size(), QSize(32, 32));
  EXPECT_EQ(icon.depth(), 32);
  EXPECT_TRUE(icon.hasAlphaChannel());
  EXPECT_FALSE(form_->windowIcon().isNull());
  EXPECT_FALSE(QApplication::windowIcon().isNull());
}

// The window shows the pixels of the PNGs that the build drew (and installs, and the
// README shows), copied from their stored form.
TEST_F(WindowLayoutTest, StoredPicturesMatchTheDrawnPngs) {
  const QString art = QStringLiteral(KELMORA_BINARY_DIR "/resources/art/");
  for (const char* name : {"banner", "icon"}) {
    SCOPED_TRACE(name);
    const QImage png(art + name + ".png");
    ASSERT_FALSE(png.isNull());
    const QImage shown =
        ui::ArtPixmap(":/kelmora/" + QString::fromLatin1(name) + ".argb").toImage();
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
              png.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  }
}

TEST_F(WindowLayoutTest, StoredPictureReaderRefusesOtherBytes) {
  const auto stored = [](std::uint32_t magic, std::uint32_t width, std::uint32_t height,
                         std::uint32_t stride, std::size_t pixel_bytes) {
    const std::uint32_t header[4] = {magic, width, height, stride};
    QByteArray bytes(reinterpret_cast<const char*>(header), sizeof header);
    bytes.append(QByteArray(static_cast<qsizetype>(pixel_bytes), '\x7f'));
    return bytes;
  };
  struct Case {
    const char* label;
    QByteArray bytes;
    bool accepted;
  };
  const Case cases[] = {
      {"a 2x3 picture", stored(kRawArtMagic, 2, 3, 8, 24), true},
      {"rows padded", stored(kRawArtMagic, 2, 3, 12, 36), true},
      {"empty", QByteArray(), false},
      {"header cut short", stored(kRawArtMagic, 2, 3, 8, 24).left(10), false},
      {"pixels cut short", stored(kRawArtMagic, 2, 3, 8, 23), false},
      {"other byte order", stored(0x4B415254, 2, 3, 8, 24), false},
      {"a PNG", QByteArray("\x89PNG\r\n\x1a\n0000000000000000"), false},
      {"no width", stored(kRawArtMagic, 0, 3, 8, 24), false},
      {"rows narrower than the width", stored(kRawArtMagic, 2, 3, 4, 24), false},
      {"rows not whole words", stored(kRawArtMagic, 2, 3, 10, 30), false},
      {"huge sides", stored(kRawArtMagic, 0x40000000, 0x40000000, 0, 24), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const QPixmap pixmap = ui::ArtPixmapFromBytes(c.bytes);
    EXPECT_EQ(!pixmap.isNull(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(pixmap.size(), QSize(2, 3));
    }
  }
  EXPECT_TRUE(ui::ArtPixmap(QStringLiteral(":/kelmora/missing.argb")).isNull());
}

TEST_F(WindowLayoutTest, FontIsSongTi13PixelsEverywhere) {
  for (QWidget* w :
       {static_cast<QWidget*>(form_.get()), static_cast<QWidget*>(form_->Memo_Info),
        static_cast<QWidget*>(form_->Button_Search), static_cast<QWidget*>(form_->Label15)}) {
    SCOPED_TRACE(Utf8(w->objectName()));
    w->ensurePolished();
    EXPECT_EQ(Utf8(w->font().family()), "宋体");
    EXPECT_EQ(w->font().pixelSize(), 13);
  }
  // The name resolves to an installed CJK font, not to a Latin fallback.
  const QStringList stand_ins = QFont::substitutes(QString::fromUtf8("宋体"));
  EXPECT_FALSE(stand_ins.isEmpty());
  const QString used = QFontInfo(form_->Memo_Info->font()).family();
  EXPECT_TRUE(stand_ins.contains(used, Qt::CaseInsensitive))
      << Utf8(used) << " is not a CJK stand-in";
}

TEST_F(WindowLayoutTest, SkinIsInForceFromCreation) {
  EXPECT_FALSE(form_->styleSheet().isEmpty());
  EXPECT_TRUE(form_->styleSheet().contains("QPushButton"));
}

TEST_F(WindowLayoutTest, RadioButtonsFormOneGroup) {
  EXPECT_TRUE(form_->RadioButton1->isChecked());
  form_->RadioButton3->click();
  EXPECT_FALSE(form_->RadioButton1->isChecked());
  EXPECT_TRUE(form_->RadioButton3->isChecked());
  form_->RadioButton2->click();
  EXPECT_FALSE(form_->RadioButton3->isChecked());
}

TEST_F(WindowLayoutTest, DataAccessComponentsKeepTheirDesignTimeSettings) {
  EXPECT_EQ(form_->form().ADOConnection1->provider(), "Microsoft.Jet.OLEDB.4.0");
  EXPECT_FALSE(form_->form().ADOConnection1->login_prompt());
  EXPECT_FALSE(form_->form().ADOConnection1->connected());
  for (ado::TADOQuery* query : {form_->form().ADOQuery1.get(), form_->form().ADOQuery2.get()}) {
    EXPECT_FALSE(query->active());
    EXPECT_EQ(query->cursor_type(), ado::CursorType::kStatic);
    EXPECT_EQ(query->SQL().lines(), std::vector<std::string>{"Select * from data"});
  }
  EXPECT_EQ(form_->form().ADOTable1->TableName(), "data");
  EXPECT_EQ(form_->form().ADOTable1->Connection(), form_->form().ADOConnection1.get());
  EXPECT_EQ(form_->form().ADOTable1->CursorType(), ado::CursorType::kStatic);
  EXPECT_EQ(form_->form().ADOTable1->MasterSource(), form_->form().DataSource1.get());
  EXPECT_TRUE(form_->form().ADOTable1->MasterFields().empty());
  EXPECT_FALSE(form_->form().ADOTable1->Active());
  EXPECT_EQ(form_->form().DataSource1->DataSet(), form_->form().ADOQuery1.get());
}

TEST_F(WindowLayoutTest, ErrorEscapingAHandlerGoesToTheDefaultErrorReport) {
  ::TForm1::RunHandler([] { throw std::runtime_error("the query is closed"); });
  ::TForm1::RunHandler([] {});
  ASSERT_EQ(seen_.events().size(), 1u);
  EXPECT_EQ(seen_.events()[0].kind, platform::ScopedDesktopRecorder::Kind::kErrorReport);
  EXPECT_EQ(seen_.events()[0].caption, "Tovrane V1.0");
  EXPECT_EQ(seen_.events()[0].text, "the query is closed");
}

// An event handler outside TForm1's handlers (a control's own, a timer's) that throws is
// caught by the application object and reported the same way.
TEST_F(WindowLayoutTest, ErrorEscapingAnyEventHandlerGoesToTheDefaultErrorReport) {
  class Throwing : public QObject {
   protected:
    bool event(QEvent* e) override {
      if (e->type() == QEvent::User) throw std::runtime_error("cannot open the database");
      return QObject::event(e);
    }
  } receiver;
  QEvent event(QEvent::User);
  QApplication::sendEvent(&receiver, &event);
  ASSERT_EQ(seen_.error_reports(), std::vector<std::string>{"cannot open the database"});
  EXPECT_EQ(seen_.events()[0].caption, "Tovrane V1.0");
}

// The toolkit's own texts read Chinese like the rest of the window: a message box's one
// button, and the edit menu of the input box.
TEST_F(WindowLayoutTest, MessageBoxAndEditMenuSpeakChinese) {
  form_->show();
  QApplication::setActiveWindow(form_.get());
  platform::Desktop* const recorder = platform::SetDesktop(nullptr);
  platform::InstallQtDesktop();
  QString button_text;
  bool button_has_icon = true;
  int buttons = 0;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    buttons = static_cast<int>(box->buttons().size());
    button_text = box->buttons().value(0)->text();
    button_has_icon = !box->buttons().value(0)->icon().isNull();
    box->accept();
  });
  platform::ShowMessage("只能输入数字");
  platform::SetDesktop(recorder);
  EXPECT_EQ(buttons, 1);
  EXPECT_EQ(Utf8(button_text), "确定");
  EXPECT_FALSE(button_has_icon);

  std::unique_ptr<QMenu> menu(form_->searchkeyword->createStandardContextMenu());
  std::vector<std::string> texts;
  for (const QAction* action : menu->actions()) {
    if (!action->isSeparator())
      texts.push_back(Utf8(action->text().section('(', 0, 0).section('\t', 0, 0)));
  }
  EXPECT_EQ(texts,
            (std::vector<std::string>{"撤消", "重做", "剪切", "复制", "粘贴", "删除", "全选"}));
}

// --- How the skin marks state -----------------------------------------------------------

// What a button looks like to the eye: the colour of its left border, of its face near the
// bottom, and whether any of its text is red.
struct ButtonLook {
  QRgb border;
  QRgb face;
  bool red_text;
};

ButtonLook LookOf(QPushButton* button) {
  const QImage image = button->grab().toImage();
  const int h = image.height();
  bool red = false;
  for (int y = 3; y < h - 3; ++y) {
    for (int x = 3; x < image.width() - 3; ++x) {
      const QColor c = image.pixelColor(x, y);
      red = red || (c.red() > 150 && c.green() < 90 && c.blue() < 90);
    }
  }
  return {image.pixel(0, h / 2), image.pixel(4, h - 4), red};
}

// One look means one thing: the default button, the focused control and the hovered one each
// have their own mark, and a button can carry two of them at once.
TEST_F(WindowLayoutTest, DefaultFocusAndHoverEachHaveTheirOwnMark) {
  form_->show();
  QApplication::setActiveWindow(form_.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  form_->Memo_Info->setFocus(Qt::OtherFocusReason);
  const ButtonLook plain = LookOf(form_->Button2);

  QTest::mouseMove(form_->Button2);
  const ButtonLook hovered = LookOf(form_->Button2);
  QTest::mouseMove(form_->Memo_Info);

  form_->Button_Search->setDefault(true);
  const ButtonLook by_default = LookOf(form_->Button_Search);
  form_->Button_Copy->setFocus(Qt::OtherFocusReason);
  const ButtonLook focused = LookOf(form_->Button_Copy);
  const ButtonLook default_beside_focus = LookOf(form_->Button_Search);
  form_->Button_Search->setFocus(Qt::OtherFocusReason);
  const ButtonLook default_focused = LookOf(form_->Button_Search);

  EXPECT_FALSE(plain.red_text);
  // Hover lightens the face only.
  EXPECT_EQ(hovered.border, plain.border);
  EXPECT_NE(hovered.face, plain.face);
  EXPECT_FALSE(hovered.red_text);
  // The default button: red text and a border of its own, also while another has the focus.
  EXPECT_TRUE(by_default.red_text);
  EXPECT_NE(by_default.border, plain.border);
  EXPECT_EQ(default_beside_focus.border, by_default.border);
  EXPECT_TRUE(default_beside_focus.red_text);
  // The focus: a border unlike the default's, without red text.
  EXPECT_NE(focused.border, plain.border);
  EXPECT_NE(focused.border, by_default.border);
  EXPECT_FALSE(focused.red_text);
  // Both at once: the focus border, and the default's red text.
  EXPECT_EQ(default_focused.border, focused.border);
  EXPECT_TRUE(default_focused.red_text);
}

TEST_F(WindowLayoutTest, LinkLabelsUnderlineUnderTheMouse) {
  form_->show();
  form_->PageControl1->setCurrentIndex(3);  // where Label3 is
  for (QLabel* label : {form_->Label15, form_->Label7, form_->Label3}) {
    SCOPED_TRACE(Utf8(label->objectName()));
    const QImage before = label->grab().toImage();
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(label, &enter);
    const QImage over = label->grab().toImage();
    // The underline is a run of the text's colour along one row below the letters.
    const QColor text_colour = label->palette().color(label->foregroundRole());
    int longest = 0;
    for (int y = 0; y < over.height(); ++y) {
      int run = 0;
      for (int x = 0; x < over.width(); ++x) {
        run = over.pixelColor(x, y) == text_colour ? run + 1 : 0;
        longest = std::max(longest, run);
      }
    }
    EXPECT_GE(longest, label->fontMetrics().horizontalAdvance(label->text()) * 3 / 4);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(label, &leave);
    EXPECT_EQ(label->grab().toImage(), before);
  }
}

// Each page's group box is smaller than the page; the band between them is drawn as page, with
// no second frame: from the group box's last controls to the pane's own frame, one colour.
TEST_F(WindowLayoutTest, PagesLookWholeWithOneFrame) {
  form_->show();
  for (int page = 0; page < 4; ++page) {
    SCOPED_TRACE(page);
    form_->PageControl1->setCurrentIndex(page);
    QWidget* group = form_->PageControl1->currentWidget()->findChild<QGroupBox*>();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->size(), QSize(642, 307));
    const QImage image = form_->PageControl1->grab().toImage();
    const QRect box(group->mapTo(form_->PageControl1, QPoint(0, 0)), group->size());
    const QRect pane = form_->PageControl1->currentWidget()->geometry();
    // Right of every control and below every control, up to the pane's frame.
    const QRect band(QPoint(box.right() - 4, box.bottom() - 4), pane.bottomRight());
    ASSERT_GT(band.width(), 4);
    const QRgb page_colour = image.pixel(band.topLeft());
    for (int y = band.top(); y <= band.bottom(); ++y) {
      for (int x = band.left(); x <= band.right(); ++x) {
        ASSERT_EQ(image.pixel(x, y), page_colour) << "at " << x << "," << y;
      }
    }
  }
}

}  // namespace
