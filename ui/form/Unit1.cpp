#include "ui/form/Unit1.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "build_settings.h"
#include "crypto/Unit_DESCrypt.h"
#include "data/res.h"
#include "platform/clipboard.h"
#include "platform/codepage.h"
#include "platform/jet/file.h"
#include "platform/private_folder.h"
#include "ui/form/text.h"

std::u16string ProductCaption;

namespace {

// The unit's finalisation: the caption text does not outlive the program's last window.
struct Unit1Finalization {
  ~Unit1Finalization() { ProductCaption.clear(); }
} unit1_finalization;

constexpr int CSIDL_WINDOWS = platform::kCsidlWindows;

#ifdef _WIN32
constexpr const char* kDatabaseFileName = "\\_.dll";
#else
constexpr const char* kDatabaseFileName = "/_.dll";
#endif
constexpr const char* kDatabaseName = "_.dll";
const char* const kDesignTimeSql = "Select * from data";

const char* const kStartupFailed = "程序发生未知错误,请联系客服！";
const char* const kWrongNumber = "请输入正确的手机号码！";
const char* const kNotFound = "对不起没有找到相关信息！请重新输入关键词";
const char* const kRule = "-------------------------------------------------";  // 49
const char* const kDigitsOnly = "只能输入数字";
const char* const kSelectFirst = "请选择一条信息再复制！";
const char* const kCopied = "该信息已经拷贝到剪切板.";
const char* const kCopyFailed = "复制失败,请稍后再试！";
constexpr std::size_t kNumberLength = 11;
constexpr std::size_t kPrefixLength = 7;

bool AllAsciiDigits(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// A field of the query's current row, by name, as text (NULL reads as empty text).
std::u16string Field(const ado::TADOQuery& query, std::string_view name) {
  return ui::ToUtf16(query.FieldByNameAsString(name));
}

// Every use of a query: close it, clear its SQL lines, add the one line and open it.
void Requery(ado::TADOQuery& query, const std::string& sql) {
  query.Close();
  query.SQL().Clear();
  query.SQL().Add(sql);
  query.Open();
}

// The version field is user input: encoded (RFC 3986, unreserved characters kept), whatever it
// holds stays inside the one query value and cannot add parameters, a fragment or a path.
std::string LinkWithVersion(const char* site, std::u16string_view version) {
  std::string link = std::string(site) + "/?qq=Varnodel";
  for (const char byte : ui::ToUtf8(version)) {
    const auto c = static_cast<unsigned char>(byte);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      link.push_back(static_cast<char>(c));
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      link += {'%', kHex[c >> 4], kHex[c & 0xF]};
    }
  }
  return link;
}

std::string CustomisationNotice() {
  return std::string("欢迎订制该功能 QQ") + build_settings::kQqCustom;
}

}  // namespace

TForm1::TForm1(const Controls& controls)
    : searchkeyword(controls.searchkeyword),
      Edit_SoftVer(controls.Edit_SoftVer),
      Memo_Info(controls.Memo_Info),
      Button_Search(controls.Button_Search),
      Button1(controls.Button1),
      Self(controls.Self) {
  ADOConnection1 = std::make_unique<ado::TADOConnection>();
  ADOConnection1->set_provider(std::string(ado::kJetProvider));
  ADOConnection1->set_login_prompt(false);
  ADOQuery1 = std::make_unique<ado::TADOQuery>(ADOConnection1.get());
  ADOQuery1->set_cursor_type(ado::CursorType::kStatic);
  ADOQuery1->SQL().Add(kDesignTimeSql);
  DataSource1 = std::make_unique<TDataSource>(ADOQuery1.get());
  ADOTable1 = std::make_unique<TADOTable>(ADOConnection1.get(), "data", DataSource1.get());
  ADOQuery2 = std::make_unique<ado::TADOQuery>(ADOConnection1.get());
  ADOQuery2->set_cursor_type(ado::CursorType::kStatic);
  ADOQuery2->SQL().Add(kDesignTimeSql);
}

TForm1::~TForm1() {
  // The queries go before the connection they were made over.
  ADOQuery2.reset();
  ADOQuery1.reset();
}

std::string TForm1::GetSpecialDir(int Csidl) { return platform::GetSpecialFolderPath(Csidl); }

std::string TForm1::DatabaseFilePath() { return GetSpecialDir(CSIDL_WINDOWS) + kDatabaseFileName; }

void TForm1::StartDatabaseCopy() { res::StartExtractResToFile("_", "mdb", DatabaseFilePath()); }

namespace {

// The message box says only that start-up failed; whoever runs the program from a terminal or
// a service manager learns the cause there, in one line.
void ReportStartupCause(std::string cause) {
  std::replace(cause.begin(), cause.end(), '\n', ' ');
  const std::string line = "kelmora: start-up failed: " + cause + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

void TForm1::FormCreate(vcl::TObject* /*Sender*/) {
  try {
    ProductCaption = u"Kelmora[离线个人版]";
    Self->SetCaption(ProductCaption + u" " + Edit_SoftVer->Text());

    // Copies of the program side by side share the file: only a copy that runs alone clears
    // what an earlier run left behind, and each writes a whole fresh file in one step.
    folder_use_.reset();
    platform::Result<platform::FolderUse> use =
        platform::FolderUse::Join(GetSpecialDir(CSIDL_WINDOWS));
    if (!use.ok()) throw std::runtime_error(use.status().ToString());
    folder_use_.emplace(std::move(use).value());
    // Every file step goes through the folder as Join opened and checked it: its path may
    // name another folder by the time of a later step.
    try {
      if (folder_use_->first()) {
        folder_use_->folder().DeleteRegularFile(kDatabaseName);
        folder_use_->folder().DeleteLeftTemporaries(kDatabaseName);
      }
      try {
        res::ExtractResToFile("_", "mdb", folder_use_->folder(), kDatabaseName);
      } catch (const res::ResourceError&) {
        // Windows lets no file that another copy has open be replaced. A copy that does not
        // run alone then reads the file that a running copy wrote whole.
        if (folder_use_->first() || !folder_use_->folder().OpenForReading(kDatabaseName).ok()) {
          throw;
        }
      }
    } catch (...) {
      folder_use_->Settle();
      throw;
    }
    folder_use_->Settle();

    const std::string folder = GetSpecialDir(CSIDL_WINDOWS);
    // The folder comes from the environment; a separator in it would change the string's fields.
    if (folder.find_first_of(";\"") != std::string::npos) {
      throw std::runtime_error("folder path holds a separator of the connection string");
    }
    const std::string held_source = folder + kDatabaseFileName;
    ADOConnection1->set_connection_string("Provider=" + std::string(ado::kJetProvider) +
                                          ";Data Source=" + held_source +
                                          ";Persist Security Info=False");
    using Opened = ado::TADOConnection::FileOpener::result_type;
    ADOConnection1->set_file_opener([this, held_source](const std::string& source) -> Opened {
      // Only the file written here comes from the held folder; a connection string pointed
      // elsewhere later must open what it names, or fail, never answer from our file.
      if (source != held_source) return jet::OpenReadOnlyFile(source);
      if (!folder_use_) return platform::Status::IOError(source + ": its folder is not open");
      return folder_use_->folder().OpenForReading(kDatabaseName);
    });
  } catch (const std::exception& e) {
    ReportStartupCause(e.what());
    platform::ShowMessage(kStartupFailed);
  } catch (...) {
    ReportStartupCause("unknown error");
    platform::ShowMessage(kStartupFailed);
  }
}

void TForm1::FormClose(vcl::TObject* /*Sender*/, TCloseAction& /*Action*/) {
  ADOConnection1->Close();
  // Another copy may still be reading the file; the last one to close removes it, in the
  // folder held since the start.
  if (folder_use_ && folder_use_->LeaveAsLast()) {
    folder_use_->folder().DeleteRegularFile(kDatabaseName);
  }
  folder_use_.reset();
}

void TForm1::Button_SearchClick(vcl::TObject* /*Sender*/) {
  const std::u16string number = searchkeyword->Text();
  // Pasting bypasses the key filter, so the box can hold any eleven characters. Only ASCII
  // digits make a number: anything else would be enciphered into a prefix that cannot exist,
  // or, with digits in front, would show a block for a number that is not one.
  if (number.size() != kNumberLength || !AllAsciiDigits(number)) {
    platform::ShowMessage(kWrongNumber);
    return;
  }
  const platform::Result<std::string> prefix =
      platform::ToSystemCodePage(ui::ToUtf8(number.substr(0, kPrefixLength)));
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
  Memo_Info->LinesAdd(u"所查号码:" + number);
  Memo_Info->LinesAdd(u"卡 类 型:" + Field(*ADOQuery1, "Card"));
  Memo_Info->LinesAdd(u"归属省份:" + Field(*ADOQuery1, "Province"));
  Memo_Info->LinesAdd(u"归属城市:" + Field(*ADOQuery1, "City"));
  Memo_Info->LinesAdd(QueryCityCodes(Field(*ADOQuery1, "City")));
  Memo_Info->LinesAdd(ui::ToUtf16(kRule));
}

std::u16string TForm1::QueryCityCodes(std::u16string_view City) {
  Requery(*ADOQuery2, "Select * from YouBian where diqu like '%" + ui::ToUtf8(City) + "%'  ");
  if (ADOQuery2->Eof()) {
    Requery(*ADOQuery2, "Select * from YouBian");
    return ui::ToUtf16(kNotFound);
  }
  const std::u16string postal_code = Field(*ADOQuery2, "youbian");
  const std::u16string area_code = Field(*ADOQuery2, "quhao");
  return u"城市邮编:" + postal_code + u"\r\n" + u"城市区号:" + area_code;
}

void TForm1::Button_RefreshClick(vcl::TObject* /*Sender*/) {
  Requery(*ADOQuery1, "Select * from Phone");
}

void TForm1::Button_CopyClick(vcl::TObject* /*Sender*/) {
  const std::u16string text = Memo_Info->Text();
  if (text.empty()) {
    platform::ShowMessage(kSelectFirst);
    return;
  }
  Memo_Info->SelectAll();
  const std::string copied = ui::ToUtf8(text);
  // Another program can hold the clipboard or take it back at once; only text that is there
  // when we look again counts as copied.
  const bool held =
      platform::SetClipboardText(copied) && platform::ClipboardText() == std::optional(copied);
  platform::ShowMessage(held ? kCopied : kCopyFailed);
}

void TForm1::Button2Click(vcl::TObject* /*Sender*/) { Memo_Info->Clear(); }

void TForm1::searchkeywordClick(vcl::TObject* /*Sender*/) { searchkeyword->SetText(u""); }

void TForm1::searchkeywordDblClick(vcl::TObject* /*Sender*/) { searchkeyword->SetText(u""); }

void TForm1::searchkeywordEnter(vcl::TObject* /*Sender*/) { Button_Search->SetDefault(true); }

void TForm1::searchkeywordKeyPress(vcl::TObject* /*Sender*/, char16_t& Key) {
  if (Key == 8 || Key == 13 || (Key >= u'0' && Key <= u'9')) return;
  Key = 0;
  platform::ShowMessage(kDigitsOnly);
}

void TForm1::Button_WebClick(vcl::TObject* /*Sender*/) {
  platform::OpenUrl(build_settings::kUrlShopWeb);
}

void TForm1::Button_UpdataClick(vcl::TObject* /*Sender*/) {
  platform::OpenUrl(LinkWithVersion(build_settings::kUrlMaker, Edit_SoftVer->Text()));
}

void TForm1::Button_CloseClick(vcl::TObject* /*Sender*/) { Self->Close(); }

void TForm1::Label3Click(vcl::TObject* /*Sender*/) {
  platform::OpenUrl(LinkWithVersion(build_settings::kUrlMaker, Edit_SoftVer->Text()));
}

void TForm1::Label15Click(vcl::TObject* /*Sender*/) {
  platform::OpenUrl(LinkWithVersion(build_settings::kUrlOmbrisel, Edit_SoftVer->Text()));
}

void TForm1::Label7Click(vcl::TObject* /*Sender*/) {
  platform::OpenUrl(LinkWithVersion(build_settings::kUrlPendrowe, Edit_SoftVer->Text()));
}

void TForm1::Button1Click(vcl::TObject* /*Sender*/) {
  platform::OpenUrl(build_settings::kUrlShopHot);
}

void TForm1::Button6Click(vcl::TObject* /*Sender*/) {
  platform::ShowMessage(CustomisationNotice());
  Button1->Click();
}

void TForm1::Button3Click(vcl::TObject* /*Sender*/) {
  platform::ShowMessage(CustomisationNotice());
  Button1->Click();
}
