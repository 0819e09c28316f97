#include "ui/qt/qt_form1.h"

#include <QCloseEvent>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QScreen>
#include <QShowEvent>
#include <QStringList>
#include <QTabBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QValidator>
#include <algorithm>
#include <string>

#include "build_settings.h"
#include "ui/application.h"
#include "ui/art.h"

namespace ui {
namespace {

QString LoadSkin() {
  QFile skin(QStringLiteral(":/kelmora/skin.qss"));
  return skin.open(QIODevice::ReadOnly) ? QString::fromUtf8(skin.readAll()) : QString();
}

// The memo's whole text with its lines joined by CR LF, as a Windows memo holds it. Lines are
// the document's blocks; a line break typed with Shift inside a block counts as one too.
QString MemoText(const QPlainTextEdit& memo) {
  QStringList lines;
  for (QTextBlock block = memo.document()->begin(); block.isValid(); block = block.next()) {
    lines << block.text();
  }
  QString text = lines.join(QStringLiteral("\r\n"));
  text.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
  return text;
}

// The character codes a key press types, as the Windows keyboard produces them: Ctrl with a
// letter types its control code (Ctrl+C is 3), Ctrl+Enter a line feed, Ctrl+Backspace 127.
// Keys that type nothing (arrows, Delete, Shift, F-keys, other Ctrl chords) give no code.
std::u16string TypedCodes(const QKeyEvent& event) {
  const Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
  const bool ctrl = (mods & Qt::ControlModifier) && !(mods & Qt::AltModifier);
  const int key = event.key();
  if (key == Qt::Key_Backspace) return ctrl ? u"\x7f" : u"\b";
  if (key == Qt::Key_Return || key == Qt::Key_Enter) return ctrl ? u"\n" : u"\r";
  if (key == Qt::Key_Escape) return u"\x1b";
  if (key == Qt::Key_Delete) return {};
  if (ctrl) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
      return std::u16string(1, static_cast<char16_t>(key - Qt::Key_A + 1));
    }
    return {};
  }
  return event.text().toStdU16String();
}

// A Windows one-line edit keeps only the first line of what is pasted or dropped into it. Qt's
// keeps the line break, invisible, and the number box would look right and be refused by the
// lookup. The caret stands at the end of what went in, so what lies between the first line
// break and the caret is the rest of that text; nothing is typed here without the key filter,
// which lets no line break through.
class FirstLineOnly final : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& text, int& caret) const override {
    for (qsizetype at = LineBreak(text); at >= 0; at = LineBreak(text)) {
      if (at < caret) {
        text.remove(at, caret - at);
        caret = static_cast<int>(at);
      } else {
        text.truncate(at);
      }
    }
    return Acceptable;
  }

 private:
  static qsizetype LineBreak(const QString& text) {
    const qsizetype cr = text.indexOf(u'\r');
    const qsizetype lf = text.indexOf(u'\n');
    return cr < 0 ? lf : lf < 0 ? cr : std::min(cr, lf);
  }
};

}  // namespace

// --- The widgets behind the handlers' operations -----------------------------------------

class QtForm1::Edit final : public vcl::TEdit {
 public:
  explicit Edit(QLineEdit* edit) : edit_(edit) {}
  std::u16string Text() const override { return edit_->text().toStdU16String(); }
  void SetText(std::u16string_view text) override {
    edit_->setText(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
  }

 private:
  QLineEdit* edit_;
};

class QtForm1::Memo final : public vcl::TMemo {
 public:
  explicit Memo(QPlainTextEdit* memo) : memo_(memo) {}
  std::u16string Text() const override { return MemoText(*memo_).toStdU16String(); }
  // The widget keeps lines, not line-break characters: an entry with CR LF becomes two lines.
  void LinesAdd(std::u16string_view line) override {
    QString text = QString::fromUtf16(line.data(), static_cast<qsizetype>(line.size()));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    memo_->appendPlainText(text);
  }
  void SelectAll() override { memo_->selectAll(); }
  void Clear() override { memo_->clear(); }

 private:
  QPlainTextEdit* memo_;
};

class QtForm1::Button final : public vcl::TButton {
 public:
  explicit Button(QPushButton* button) : button_(button) {}
  void SetDefault(bool on) override { button_->setDefault(on); }
  bool Default() const override { return button_->isDefault(); }
  void Click() override { button_->click(); }

 private:
  QPushButton* button_;
};

class QtForm1::Window final : public vcl::TForm {
 public:
  explicit Window(QWidget* window) : window_(window) {}
  void SetCaption(std::u16string_view caption) override {
    window_->setWindowTitle(
        QString::fromUtf16(caption.data(), static_cast<qsizetype>(caption.size())));
  }
  void Close() override { window_->close(); }

 private:
  QWidget* window_;
};

QtForm1::QtForm1(QWidget* parent) : QWidget(parent) {
  ui::EnsureResources();
  ui::InstallFontAliases();
  setupUi(this);
  // The banner is not in the stored layout: from there Qt would decode a PNG at start-up. The
  // window shows the application's icon (InitializeApplication).
  Image1->setPixmap(ui::ArtPixmap(QStringLiteral(":/kelmora/banner.argb")));

  // A fixed frame with the system menu and the close button only.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(650, 469);
  setStyleSheet(LoadSkin());

  StatusBar1_Panel2->setText(QString::fromUtf8("HalvoretQQ群:") +
                             QString::fromUtf8(build_settings::kQqGroup));
  Label4->setText(QString::fromUtf8("联系方式：") +
                  QString::fromUtf8(build_settings::kMailContact));
  // Labels size themselves to their text, growing right and down from their stored place, so
  // that no font (the CJK stand-in is taller than the Windows one) and no build-time text cuts
  // one short.
  for (QLabel* label :
       {Label1, Label2, Label3, Label4, Label5, Label6, Label7, Label15, 手机号列表}) {
    label->resize(label->size().expandedTo(label->sizeHint()));
  }
  // The last panel of a status bar reaches to its right edge.
  StatusBar1_Panel2->resize(StatusBar1->width() - StatusBar1_Panel2->x(),
                            StatusBar1_Panel2->height());
  Button_Refresh->hide();
  for (QLineEdit* edit : {searchkeyword, Edit_SoftVer, Edit_DiQu, Edit_ChengShi, Edit_HaoDuan}) {
    edit->setValidator(new FirstLineOnly(edit));
  }
  // The page control leads the tab order. The layout's list starts at the first page's
  // controls: Qt 6.4 loses controls from the chain when a tab order starts at a widget with
  // a focus proxy, so the link to the tab bar is made here.
  QWidget::setTabOrder(PageControl1->tabBar(), Button_Copy);
  PageControl1->setCurrentIndex(0);

  self_ = std::make_unique<Window>(this);
  searchkeyword_ = std::make_unique<Edit>(searchkeyword);
  edit_softver_ = std::make_unique<Edit>(Edit_SoftVer);
  memo_info_ = std::make_unique<Memo>(Memo_Info);
  button_search_ = std::make_unique<Button>(Button_Search);
  button1_ = std::make_unique<Button>(Button1);
  form_ = std::make_unique<::TForm1>(::TForm1::Controls{self_.get(), searchkeyword_.get(),
                                                        edit_softver_.get(), memo_info_.get(),
                                                        button_search_.get(), button1_.get()});

  ConnectHandlers();
  ::TForm1::RunHandler([this] { form_->FormCreate(form_.get()); });
}

QtForm1::~QtForm1() = default;

void QtForm1::ConnectHandlers() {
  const auto on_click = [this](QPushButton* button, void (::TForm1::*handler)(vcl::TObject*)) {
    connect(button, &QPushButton::clicked, this, [this, handler] {
      ::TForm1::RunHandler([&] { (form_.get()->*handler)(form_.get()); });
    });
  };
  on_click(Button_Search, &::TForm1::Button_SearchClick);
  on_click(Button_Refresh, &::TForm1::Button_RefreshClick);
  on_click(Button_Copy, &::TForm1::Button_CopyClick);
  on_click(Button_Web, &::TForm1::Button_WebClick);
  on_click(Button_Updata, &::TForm1::Button_UpdataClick);
  on_click(Button_Close, &::TForm1::Button_CloseClick);
  on_click(Button1, &::TForm1::Button1Click);
  on_click(Button2, &::TForm1::Button2Click);
  on_click(Button6, &::TForm1::Button6Click);
  on_click(Button3, &::TForm1::Button3Click);
  // Labels and the input box report their mouse, focus and key events through eventFilter.
  for (QObject* watched : {static_cast<QObject*>(Label3), static_cast<QObject*>(Label7),
                           static_cast<QObject*>(Label15), static_cast<QObject*>(searchkeyword)}) {
    watched->installEventFilter(this);
  }
}

bool QtForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == searchkeyword) {
    switch (event->type()) {
      case QEvent::KeyPress:
        return FilterSearchKeywordKey(static_cast<QKeyEvent*>(event));
      case QEvent::InputMethod:
        return FilterSearchKeywordInput(static_cast<QInputMethodEvent*>(event));
      case QEvent::FocusIn:
        // Every arrival counts, whatever its reason: a click into the box of a window that is
        // not yet active gives the box the focus only when the window becomes active, and that
        // arrival is the box being entered. The window never hands the box the focus by itself
        // (the page tabs lead its focus chain), so no arrival happens without the user.
        ::TForm1::RunHandler([&] { form_->searchkeywordEnter(searchkeyword_.get()); });
        return false;
      case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton &&
            searchkeyword->rect().contains(mouse->position().toPoint())) {
          ::TForm1::RunHandler([&] { form_->searchkeywordClick(searchkeyword_.get()); });
        }
        return false;
      }
      case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
          ::TForm1::RunHandler([&] { form_->searchkeywordDblClick(searchkeyword_.get()); });
        }
        return false;
      default:
        return false;
    }
  }
  if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
    // A link label underlines while the mouse is over it. Done here: a skin rule can colour a
    // hovered label but never changes its font.
    if (auto* label = qobject_cast<QLabel*>(watched)) {
      QFont font = label->font();
      font.setUnderline(event->type() == QEvent::Enter);
      label->setFont(font);
    }
    return false;
  }
  if (event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    auto* label = qobject_cast<QLabel*>(watched);
    if (label == nullptr || mouse->button() != Qt::LeftButton ||
        !label->rect().contains(mouse->position().toPoint())) {
      return false;
    }
    if (label == Label3) ::TForm1::RunHandler([&] { form_->Label3Click(form_.get()); });
    if (label == Label7) ::TForm1::RunHandler([&] { form_->Label7Click(form_.get()); });
    if (label == Label15) ::TForm1::RunHandler([&] { form_->Label15Click(form_.get()); });
  }
  return QWidget::eventFilter(watched, event);
}

// The box's key filter sees each typed character as one 16-bit code, before the box acts on
// it; keys that type nothing never reach it.
bool QtForm1::FilterSearchKeywordKey(QKeyEvent* event) {
  // Tab moves the focus; it is never typed into the box.
  if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) return false;
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  // While the query button is the default, a plain Enter belongs to it (keyPressEvent).
  if (enter && plain && Button_Search->isDefault()) return false;
  const std::u16string typed = TypedCodes(*event);
  if (typed.empty()) {
    // The editing shortcuts that type no character (Shift+Insert and the like) would paste,
    // cut or undo past the filter.
    for (QKeySequence::StandardKey editing :
         {QKeySequence::Paste, QKeySequence::Cut, QKeySequence::Copy, QKeySequence::Undo,
          QKeySequence::Redo}) {
      if (event->matches(editing)) return true;
    }
    return false;
  }
  std::u16string kept;
  for (char16_t code : typed) {
    char16_t key = code;
    ::TForm1::RunHandler([&] { form_->searchkeywordKeyPress(searchkeyword_.get(), key); });
    if (key != 0) kept.push_back(key);
  }
  // The box acts on the event itself when it types just what was kept, the way it reads it.
  const bool as_typed = !(event->modifiers() & Qt::ControlModifier) ||
                        (event->modifiers() & Qt::AltModifier) ||
                        event->key() == Qt::Key_Backspace || enter;
  if (kept == typed && as_typed) return false;
  for (char16_t key : kept) {
    if (key == 8) {
      searchkeyword->backspace();
    } else if (key != 13) {
      searchkeyword->insert(QString(QChar(key)));
    }
  }
  return true;
}

// Text from an input method arrives whole; each character goes through the key filter too.
bool QtForm1::FilterSearchKeywordInput(QInputMethodEvent* event) {
  const QString commit = event->commitString();
  if (commit.isEmpty()) return false;
  QString kept;
  for (QChar c : commit) {
    char16_t key = c.unicode();
    ::TForm1::RunHandler([&] { form_->searchkeywordKeyPress(searchkeyword_.get(), key); });
    if (key != 0) kept.append(QChar(key));
  }
  if (kept == commit) return false;
  if (!kept.isEmpty()) searchkeyword->insert(kept);
  return true;
}

// A plain Enter that no control took for itself: a focused button takes it as its own click;
// otherwise it clicks the default button, as long as that is in sight (the first page is
// showing). The query button takes Enter for itself only once it is the default.
void QtForm1::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (enter && plain) {
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    if (focused != nullptr && focused != Button_Search && focused->isEnabled()) {
      event->accept();
      focused->click();
      return;
    }
    if (Button_Search->isDefault() && Button_Search->isVisible() && Button_Search->isEnabled()) {
      event->accept();
      Button_Search->click();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

void QtForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_before_ || event->spontaneous()) return;
  shown_before_ = true;
  // Centred on the desktop when first shown; the window's stored position is not used.
  if (const QScreen* desktop = QGuiApplication::primaryScreen()) {
    const QRect area = desktop->availableGeometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
  }
}

void QtForm1::closeEvent(QCloseEvent* event) {
  TCloseAction action = TCloseAction::caFree;
  ::TForm1::RunHandler([&] { form_->FormClose(form_.get(), action); });
  if (action == TCloseAction::caNone) {
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace ui
