#include "ui/Unit1.h"

#include <QCloseEvent>
#include <QFile>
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
#include <QUrl>
#include <algorithm>
#include <stdexcept>
#include <string>

#include "build_settings.h"
#include "crypto/Unit_DESCrypt.h"
#include "data/res.h"
#include "platform/clipboard.h"
#include "platform/codepage.h"
#include "platform/private_folder.h"
#include "ui/application.h"
#include "ui/art.h"

QString ProductCaption;

namespace {

// The unit's finalisation: the caption text does not outlive the program's last window.
struct Unit1Finalization {
  ~Unit1Finalization() { ProductCaption.clear(); }
} unit1_finalization;

constexpr int CSIDL_WINDOWS = platform::kCsidlWindows;

const char* const kStartupFailed = "程序发生未知错误,请联系客服！";
const char* const kDatabaseFileName = "/_.dll";
const char* const kDesignTimeSql = "Select * from data";

const char* const kWrongNumber = "请输入正确的手机号码！";
const char* const kNotFound = "对不起没有找到相关信息！请重新输入关键词";
const char* const kRule = "-------------------------------------------------";  // 49
constexpr qsizetype kNumberLength = 11;
constexpr qsizetype kPrefixLength = 7;

bool AllAsciiDigits(const QString& text) {
  return std::all_of(text.begin(), text.end(),
                     [](QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; });
}

// A field of the query's current row, by name, as text (NULL reads as empty text).
QString Field(const ado::TADOQuery& query, std::string_view name) {
  return QString::fromStdString(query.FieldByNameAsString(name));
}

// Every use of a query: close it, clear its SQL lines, add the one line and open it.
void Requery(ado::TADOQuery& query, const std::string& sql) {
  query.Close();
  query.SQL().Clear();
  query.SQL().Add(sql);
  query.Open();
}

QString LoadSkin() {
  QFile skin(QStringLiteral(":/kelmora/skin.qss"));
  return skin.open(QIODevice::ReadOnly) ? QString::fromUtf8(skin.readAll()) : QString();
}

std::string EncodePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

const char* const kDigitsOnly = "只能输入数字";
const char* const kSelectFirst = "请选择一条信息再复制！";
const char* const kCopied = "该信息已经拷贝到剪切板.";
const char* const kCopyFailed = "复制失败,请稍后再试！";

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

// The version field is user input: encoded (RFC 3986, unreserved characters kept), whatever it
// holds stays inside the one query value and cannot add parameters, a fragment or a path.
std::string LinkWithVersion(const char* site, const QString& version) {
  return std::string(site) + "/?qq=Varnodel" + QUrl::toPercentEncoding(version).toStdString();
}

std::string CustomisationNotice() {
  return std::string("欢迎订制该功能 QQ") + build_settings::kQqCustom;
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

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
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
  // The page control leads the tab order. The layout's list starts at the first page's
  // controls: Qt 6.4 loses controls from the chain when a tab order starts at a widget with
  // a focus proxy, so the link to the tab bar is made here.
  QWidget::setTabOrder(PageControl1->tabBar(), Button_Copy);
  PageControl1->setCurrentIndex(0);

  ADOConnection1 = std::make_unique<ado::TADOConnection>();
  ADOConnection1->set_provider("Microsoft.Jet.OLEDB.4.0");
  ADOConnection1->set_login_prompt(false);
  ADOQuery1 = std::make_unique<ado::TADOQuery>(ADOConnection1.get());
  ADOQuery1->set_cursor_type(ado::CursorType::kStatic);
  ADOQuery1->SQL().Add(kDesignTimeSql);
  DataSource1 = std::make_unique<TDataSource>(ADOQuery1.get());
  ADOTable1 = std::make_unique<TADOTable>(ADOConnection1.get(), "data", DataSource1.get());
  ADOQuery2 = std::make_unique<ado::TADOQuery>(ADOConnection1.get());
  ADOQuery2->set_cursor_type(ado::CursorType::kStatic);
  ADOQuery2->SQL().Add(kDesignTimeSql);

  ConnectHandlers();
  RunHandler([this] { FormCreate(this); });
}

TForm1::~TForm1() {
  // The queries go before the connection they were made over.
  ADOQuery2.reset();
  ADOQuery1.reset();
}

void TForm1::ConnectHandlers() {
  const auto on_click = [this](QPushButton* button, void (TForm1::*handler)(QObject*)) {
    connect(button, &QPushButton::clicked, this,
            [this, button, handler] { RunHandler([&] { (this->*handler)(button); }); });
  };
  on_click(Button_Search, &TForm1::Button_SearchClick);
  on_click(Button_Refresh, &TForm1::Button_RefreshClick);
  on_click(Button_Copy, &TForm1::Button_CopyClick);
  on_click(Button_Web, &TForm1::Button_WebClick);
  on_click(Button_Updata, &TForm1::Button_UpdataClick);
  on_click(Button_Close, &TForm1::Button_CloseClick);
  on_click(Button1, &TForm1::Button1Click);
  on_click(Button2, &TForm1::Button2Click);
  on_click(Button6, &TForm1::Button6Click);
  on_click(Button3, &TForm1::Button3Click);
  // Labels and the input box report their mouse, focus and key events through eventFilter.
  for (QObject* watched : {static_cast<QObject*>(Label3), static_cast<QObject*>(Label7),
                           static_cast<QObject*>(Label15), static_cast<QObject*>(searchkeyword)}) {
    watched->installEventFilter(this);
  }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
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
        RunHandler([&] { searchkeywordEnter(searchkeyword); });
        return false;
      case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton &&
            searchkeyword->rect().contains(mouse->position().toPoint())) {
          RunHandler([&] { searchkeywordClick(searchkeyword); });
        }
        return false;
      }
      case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
          RunHandler([&] { searchkeywordDblClick(searchkeyword); });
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
    if (label == Label3) RunHandler([&] { Label3Click(Label3); });
    if (label == Label7) RunHandler([&] { Label7Click(Label7); });
    if (label == Label15) RunHandler([&] { Label15Click(Label15); });
  }
  return QWidget::eventFilter(watched, event);
}

// The box's key filter sees each typed character as one 16-bit code, before the box acts on
// it; keys that type nothing never reach it.
bool TForm1::FilterSearchKeywordKey(QKeyEvent* event) {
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
    RunHandler([&] { searchkeywordKeyPress(searchkeyword, key); });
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
bool TForm1::FilterSearchKeywordInput(QInputMethodEvent* event) {
  const QString commit = event->commitString();
  if (commit.isEmpty()) return false;
  QString kept;
  for (QChar c : commit) {
    char16_t key = c.unicode();
    RunHandler([&] { searchkeywordKeyPress(searchkeyword, key); });
    if (key != 0) kept.append(QChar(key));
  }
  if (kept == commit) return false;
  if (!kept.isEmpty()) searchkeyword->insert(kept);
  return true;
}

// A plain Enter that no control took for itself: a focused button takes it as its own click;
// otherwise it clicks the default button, as long as that is in sight (the first page is
// showing). The query button takes Enter for itself only once it is the default.
void TForm1::keyPressEvent(QKeyEvent* event) {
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

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_before_ || event->spontaneous()) return;
  shown_before_ = true;
  // Centred on the desktop when first shown; the window's stored position is not used.
  if (const QScreen* desktop = QGuiApplication::primaryScreen()) {
    const QRect area = desktop->availableGeometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  TCloseAction action = TCloseAction::caFree;
  RunHandler([&] { FormClose(this, action); });
  if (action == TCloseAction::caNone) {
    event->ignore();
    return;
  }
  event->accept();
}

QString TForm1::GetSpecialDir(int Csidl) {
  return QFile::decodeName(QByteArray::fromStdString(platform::GetSpecialFolderPath(Csidl)));
}

void TForm1::StartDatabaseCopy() {
  res::StartExtractResToFile("_", "mdb",
                             EncodePath(GetSpecialDir(CSIDL_WINDOWS) + kDatabaseFileName));
}

void TForm1::FormCreate(QObject* /*Sender*/) {
  try {
    ProductCaption = QString::fromUtf8("Kelmora[离线个人版]");
    setWindowTitle(ProductCaption + " " + Edit_SoftVer->text());

    // Copies of the program side by side share the file: only a copy that runs alone clears
    // what an earlier run left behind, and each writes a whole fresh file in one step.
    folder_use_.reset();
    platform::Result<platform::FolderUse> use =
        platform::FolderUse::Join(EncodePath(GetSpecialDir(CSIDL_WINDOWS)));
    if (!use.ok()) throw std::runtime_error(use.status().ToString());
    folder_use_.emplace(std::move(use).value());
    try {
      if (folder_use_->first()) {
        platform::DeleteRegularFile(EncodePath(GetSpecialDir(CSIDL_WINDOWS) + kDatabaseFileName));
      }
      res::ExtractResToFile("_", "mdb",
                            EncodePath(GetSpecialDir(CSIDL_WINDOWS) + kDatabaseFileName));
    } catch (...) {
      folder_use_->Settle();
      throw;
    }
    folder_use_->Settle();

    const QString folder = GetSpecialDir(CSIDL_WINDOWS);
    // The folder comes from the environment; a separator in it would change the string's fields.
    if (folder.contains(';') || folder.contains('"')) {
      throw std::runtime_error("folder path holds a separator of the connection string");
    }
    ADOConnection1->set_connection_string(("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" +
                                           folder + "/_.dll;Persist Security Info=False")
                                              .toStdString());
  } catch (...) {
    platform::ShowMessage(kStartupFailed);
  }
}

void TForm1::FormClose(QObject* /*Sender*/, TCloseAction& /*Action*/) {
  ADOConnection1->Close();
  const std::string path = EncodePath(GetSpecialDir(CSIDL_WINDOWS) + kDatabaseFileName);
  // Another copy may still be reading the file; the last one to close removes it.
  if (folder_use_ && folder_use_->LeaveAsLast()) platform::DeleteRegularFile(path);
  folder_use_.reset();
}

void TForm1::Button_SearchClick(QObject* /*Sender*/) {
  const QString number = searchkeyword->text();
  // Pasting bypasses the key filter, so the box can hold any eleven characters. Only ASCII
  // digits make a number: anything else would be enciphered into a prefix that cannot exist,
  // or, with digits in front, would show a block for a number that is not one.
  if (number.length() != kNumberLength || !AllAsciiDigits(number)) {
    platform::ShowMessage(kWrongNumber);
    return;
  }
  const platform::Result<std::string> prefix =
      platform::ToSystemCodePage(number.left(kPrefixLength).toStdString());
  if (!prefix.ok()) throw std::runtime_error(prefix.status().ToString());
  const std::string encoded = crypto::EncipherToHex(*prefix, build_settings::kKeyText);
  Requery(*ADOQuery1, "Select * from Phone where Mobile like '%" + encoded + "%'  ");
  if (ADOQuery1->Eof()) {
    platform::ShowMessage(kNotFound);
    Requery(*ADOQuery1, "Select * from Phone");
    return;
  }
  const std::string attr_id = ADOQuery1->FieldByNameAsString("AttrID");
  Requery(*ADOQuery1, "Select * from Attribution where AttrID like '%" + attr_id + "%'  ");
  if (ADOQuery1->Eof()) {
    platform::ShowMessage(kNotFound);
    Requery(*ADOQuery1, "Select * from Attribution");
    return;
  }
  AppendMemoEntry(QString::fromUtf8("所查号码:") + number);
  AppendMemoEntry(QString::fromUtf8("卡 类 型:") + Field(*ADOQuery1, "Card"));
  AppendMemoEntry(QString::fromUtf8("归属省份:") + Field(*ADOQuery1, "Province"));
  AppendMemoEntry(QString::fromUtf8("归属城市:") + Field(*ADOQuery1, "City"));
  AppendMemoEntry(QueryCityCodes(Field(*ADOQuery1, "City")));
  AppendMemoEntry(QString::fromLatin1(kRule));
}

QString TForm1::QueryCityCodes(const QString& City) {
  Requery(*ADOQuery2, "Select * from YouBian where diqu like '%" + City.toStdString() + "%'  ");
  if (ADOQuery2->Eof()) {
    Requery(*ADOQuery2, "Select * from YouBian");
    return QString::fromUtf8(kNotFound);
  }
  const QString postal_code = Field(*ADOQuery2, "youbian");
  const QString area_code = Field(*ADOQuery2, "quhao");
  return QString::fromUtf8("城市邮编:") + postal_code + QStringLiteral("\r\n") +
         QString::fromUtf8("城市区号:") + area_code;
}

void TForm1::AppendMemoEntry(const QString& entry) {
  // The memo keeps lines, not line-break characters: an entry with CR LF becomes two lines.
  QString text = entry;
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  Memo_Info->appendPlainText(text);
}

void TForm1::Button_RefreshClick(QObject* /*Sender*/) {
  Requery(*ADOQuery1, "Select * from Phone");
}

void TForm1::Button_CopyClick(QObject* /*Sender*/) {
  const QString text = MemoText(*Memo_Info);
  if (text.isEmpty()) {
    platform::ShowMessage(kSelectFirst);
    return;
  }
  Memo_Info->selectAll();
  const std::string copied = text.toStdString();
  // Another program can hold the clipboard or take it back at once; only text that is there
  // when we look again counts as copied.
  const bool held =
      platform::SetClipboardText(copied) && platform::ClipboardText() == std::optional(copied);
  platform::ShowMessage(held ? kCopied : kCopyFailed);
}

void TForm1::Button2Click(QObject* /*Sender*/) { Memo_Info->clear(); }

void TForm1::searchkeywordClick(QObject* /*Sender*/) { searchkeyword->setText(QString()); }

void TForm1::searchkeywordDblClick(QObject* /*Sender*/) { searchkeyword->setText(QString()); }

void TForm1::searchkeywordEnter(QObject* /*Sender*/) { Button_Search->setDefault(true); }

void TForm1::searchkeywordKeyPress(QObject* /*Sender*/, char16_t& Key) {
  if (Key == 8 || Key == 13 || (Key >= u'0' && Key <= u'9')) return;
  Key = 0;
  platform::ShowMessage(kDigitsOnly);
}

void TForm1::Button_WebClick(QObject* /*Sender*/) {
  platform::OpenUrl(build_settings::kUrlShopWeb);
}

void TForm1::Button_UpdataClick(QObject* /*Sender*/) {
  platform::OpenUrl(LinkWithVersion(build_settings::kUrlMaker, Edit_SoftVer->text()));
}

void TForm1::Button_CloseClick(QObject* /*Sender*/) { close(); }

void TForm1::Label3Click(QObject* /*Sender*/) {
  platform::OpenUrl(LinkWithVersion(build_settings::kUrlMaker, Edit_SoftVer->text()));
}

void TForm1::Label15Click(QObject* /*Sender*/) {
  platform::OpenUrl(LinkWithVersion(build_settings::kUrlOmbrisel, Edit_SoftVer->text()));
}

void TForm1::Label7Click(QObject* /*Sender*/) {
  platform::OpenUrl(LinkWithVersion(build_settings::kUrlPendrowe, Edit_SoftVer->text()));
}

void TForm1::Button1Click(QObject* /*Sender*/) { platform::OpenUrl(build_settings::kUrlShopHot); }

void TForm1::Button6Click(QObject* /*Sender*/) {
  platform::ShowMessage(CustomisationNotice());
  Button1->click();
}

void TForm1::Button3Click(QObject* /*Sender*/) {
  platform::ShowMessage(CustomisationNotice());
  Button1->click();
}
