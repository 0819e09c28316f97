// Start-up and shutdown of the main window: the database written to the private runtime
// folder and the connection pointed at it, each start-up fault reported once without harm,
// the file removed at close, and two copies side by side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "crypto/Unit_DESCrypt.h"
#include "platform/desktop.h"
#include "platform/jet/writer.h"
#include "platform/module_resources.h"
#include "resources/module_resource_table.h"
#include "tests/ui/ui_test_support.h"
#include "ui/qt/qt_form1.h"

namespace {

using kelmora_test::Exists;
using kelmora_test::ListDir;
using kelmora_test::ReadFile;
using kelmora_test::ScratchRuntime;
using kelmora_test::Utf8;
using kelmora_test::WriteFile;
using Kind = platform::ScopedDesktopRecorder::Kind;

const std::string kStartupFailed = "程序发生未知错误,请联系客服！";
const std::string kCaption = "Kelmora[离线个人版] 1.0.20130320";

// 256 KiB stand-in for the database, for the tests that only move bytes.
std::vector<std::byte> MakeBytes() {
  std::vector<std::byte> bytes(256 * 1024);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::byte>((i * 7 + i / 512) & 0xFF);
  }
  return bytes;
}

std::string AsString(std::span<const std::byte> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A lookup as the lookup handlers make it: close, clear, one line, open, read the first row.
void LookupStyleQuery(ui::QtForm1& form, const std::string& sql) {
  form.form().ADOQuery1->Close();
  form.form().ADOQuery1->SQL().Clear();
  form.form().ADOQuery1->SQL().Add(sql);
  form.form().ADOQuery1->Open();
  (void)form.form().ADOQuery1->Eof();
}

class StartupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kelmora_test::EnsureApplication(); }

  StartupTest() : bytes_(MakeBytes()), table_{{"MDB", "_", 2052, bytes_}} {}

  std::vector<std::byte> bytes_;
  platform::ModuleResource table_[1];
  ScratchRuntime runtime_;
  platform::ScopedDesktopRecorder seen_;
};

TEST_F(StartupTest, WritesTheDatabaseAndPointsTheConnectionAtIt) {
  platform::ScopedModuleResources table(table_);
  ui::QtForm1 form;
  EXPECT_TRUE(seen_.events().empty());
  EXPECT_EQ(Utf8(form.windowTitle()), kCaption);
  EXPECT_EQ(ReadFile(runtime_.database()), AsString(bytes_));
  EXPECT_EQ(ListDir(runtime_.folder()), std::vector<std::string>{"_.dll"});
  EXPECT_EQ(form.form().ADOConnection1->connection_string(),
            "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + runtime_.folder() +
                "/_.dll;Persist Security Info=False");
  EXPECT_FALSE(form.form().ADOConnection1->connected());  // opens on the first query
  EXPECT_EQ(TForm1::GetSpecialDir(platform::kCsidlWindows), runtime_.folder());
  form.close();
}

TEST_F(StartupTest, CopyBegunBeforeTheWindowIsTheDatabase) {
  platform::ScopedModuleResources table(table_);
  TForm1::StartDatabaseCopy();
  ui::QtForm1 form;
  EXPECT_TRUE(seen_.events().empty());
  EXPECT_EQ(ReadFile(runtime_.database()), AsString(bytes_));
  EXPECT_EQ(ListDir(runtime_.folder()), std::vector<std::string>{"_.dll"});
  EXPECT_TRUE(form.close());
  EXPECT_FALSE(Exists(runtime_.database()));
}

TEST_F(StartupTest, StaleFileIsReplacedAndTheFileIsGoneAfterClose) {
  platform::ScopedModuleResources table(table_);
  ASSERT_EQ(::mkdir(runtime_.folder().c_str(), 0700), 0);
  WriteFile(runtime_.database(), "left behind by a run that was killed");
  ui::QtForm1 form;
  EXPECT_EQ(ReadFile(runtime_.database()), AsString(bytes_));
  EXPECT_TRUE(form.close());
  EXPECT_FALSE(Exists(runtime_.database()));
  EXPECT_TRUE(seen_.events().empty());
}

// Each fault: the start-up message once, captioned with the application title; the window
// still comes up with its caption; no partial or temporary file; the connection has no data
// source, so the first lookup ends in the default error report.
TEST_F(StartupTest, FaultsEndInTheStartupMessageOnce) {
  struct Case {
    const char* label;
    bool with_resource;
    std::function<void(const ScratchRuntime&)> arrange;
    bool size_limit;
    bool root_only;
  };
  const Case cases[] = {
      {"folder not writable", true,
       [](const ScratchRuntime& r) {
         ASSERT_EQ(::mkdir(r.folder().c_str(), 0700), 0);
         ASSERT_EQ(::chmod(r.folder().c_str(), 0500), 0);
       },
       false, false},
      {"disk full (file-size limit)", true, [](const ScratchRuntime&) {}, true, false},
      {"resource missing", false, [](const ScratchRuntime&) {}, false, false},
      {"symbolic link at the path", true,
       [](const ScratchRuntime& r) {
         ASSERT_EQ(::mkdir(r.folder().c_str(), 0700), 0);
         WriteFile(r.root() + "/victim", "victim");
         ASSERT_EQ(::symlink((r.root() + "/victim").c_str(), r.database().c_str()), 0);
       },
       false, false},
      {"folder of another user", true,
       [](const ScratchRuntime& r) {
         ASSERT_EQ(::mkdir(r.folder().c_str(), 0700), 0);
         ASSERT_EQ(::chown(r.folder().c_str(), 65534, 65534), 0);
       },
       false, true},
      {"folder above writable by all", true,
       [](const ScratchRuntime& r) { ASSERT_EQ(::chmod(r.root().c_str(), 0777), 0); }, false,
       false},
      {"folder above another user's, sticky", true,
       [](const ScratchRuntime& r) {
         ASSERT_EQ(::chmod(r.root().c_str(), 01777), 0);
         ASSERT_EQ(::chown(r.root().c_str(), 65534, 65534), 0);
       },
       false, true},
  };
  // main() begins the copy before the window exists; the faults must come out the same.
  for (const bool head_start : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (head_start ? ", copy begun by main()" : ""));
      if (c.root_only && ::geteuid() != 0) continue;
      ScratchRuntime runtime;
      platform::ScopedDesktopRecorder seen;
      platform::ScopedModuleResources table(
          c.with_resource ? std::span(table_) : std::span<platform::ModuleResource>());
      c.arrange(runtime);
      std::optional<ui::QtForm1> form;
      {
        kelmora_test::ScopedNoFileOverride no_override;
        std::optional<kelmora_test::ScopedFileSizeLimit> limit;
        if (c.size_limit) limit.emplace(64 * 1024);
        if (head_start) TForm1::StartDatabaseCopy();
        form.emplace();
      }
      ASSERT_EQ(seen.events().size(), 1u);
      EXPECT_EQ(seen.events()[0].kind, Kind::kMessage);
      EXPECT_EQ(seen.events()[0].caption, "Tovrane V1.0");
      EXPECT_EQ(seen.events()[0].text, kStartupFailed);
      EXPECT_EQ(Utf8(form->windowTitle()), kCaption);
      form->show();
      EXPECT_TRUE(form->isVisible());

      ::chmod(runtime.folder().c_str(), 0700);
      ::chown(runtime.root().c_str(), 0, 0);
      const std::vector<std::string> left = ListDir(runtime.folder());
      for (const std::string& name : left) EXPECT_EQ(name, "_.dll") << "temporary left behind";
      EXPECT_FALSE(
          std::filesystem::is_regular_file(std::filesystem::symlink_status(runtime.database())))
          << "partial file";
      if (Exists(runtime.root() + "/victim")) {
        EXPECT_EQ(ReadFile(runtime.root() + "/victim"), "victim");
      }
      EXPECT_TRUE(form->form().ADOConnection1->connection_string().empty());

      // The first lookup, as the user makes it.
      form->searchkeyword->setText("13800138000");
      form->Button_Search->click();
      ASSERT_EQ(seen.events().size(), 2u);
      EXPECT_EQ(seen.events()[1].kind, Kind::kErrorReport);
      EXPECT_EQ(seen.events()[1].caption, "Tovrane V1.0");
      EXPECT_FALSE(seen.events()[1].text.empty());
      form->close();
      EXPECT_EQ(seen.events().size(), 2u);  // closing after a failed start says nothing
    }
  }
}

TEST_F(StartupTest, FailedDeletionAtCloseIsSilent) {
  platform::ScopedModuleResources table(table_);
  ui::QtForm1 form;
  ASSERT_EQ(::chmod(runtime_.folder().c_str(), 0500), 0);
  {
    kelmora_test::ScopedNoFileOverride no_override;
    EXPECT_TRUE(form.close());
  }
  ::chmod(runtime_.folder().c_str(), 0700);
  EXPECT_TRUE(seen_.events().empty());
}

// A database of another user's making that answers 13800000000 with places of its own.
std::vector<std::uint8_t> PlantedDatabase() {
  namespace w = jet::writer;
  const auto text = [](const char* name) {
    return w::ColumnDef{.name = name, .type = jet::kTypeText, .length = 2 * 50};
  };
  const auto utf16 = [](const char* utf8) { return QString::fromUtf8(utf8).toStdU16String(); };
  w::DatabaseWriter writer;
  w::TableBuilder* phone =
      *writer.AddTable({.name = "Phone", .columns = {{.name = "AttrID"}, text("Mobile")}});
  w::TableBuilder* attribution = *writer.AddTable(
      {.name = "Attribution",
       .columns = {{.name = "AttrID"}, text("Province"), text("City"), text("Card")}});
  w::TableBuilder* youbian = *writer.AddTable(
      {.name = "YouBian", .columns = {text("diqu"), text("youbian"), text("quhao")}});
  const std::string mobile = crypto::EncipherToHex("1380000", build_settings::kKeyText);
  EXPECT_TRUE(phone->AddRow(std::vector<w::Value>{int64_t{1}, utf16(mobile.c_str())}).ok());
  EXPECT_TRUE(
      attribution
          ->AddRow(std::vector<w::Value>{int64_t{1}, utf16("西藏"), utf16("拉萨"), utf16("GSM")})
          .ok());
  EXPECT_TRUE(
      youbian->AddRow(std::vector<w::Value>{utf16("拉萨"), utf16("850000"), utf16("0891")}).ok());
  return std::move(*writer.Finish());
}

bool PutFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;
  const bool written = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  return ::close(fd) == 0 && written;
}

// Once the program has started, a second user who comes to own the folder above ours swaps
// our folder for one holding a database of theirs, and at close puts a link there to a folder
// of ours with a file of the same name. The lookup still answers from our database, and the
// close removes our database, not the file the link leads to.
TEST_F(StartupTest, AnotherUserSwappingTheFolderReachesNeitherLookupNorClose) {
  kelmora_test::ScopedSecondUser intruder;
  if (!intruder.ok())
    GTEST_SKIP() << "no second user to act as the intruder: " << intruder.why_not();
  platform::ScopedModuleResources table(kelmora_resources::ModuleResourceTable());
  kelmora_test::TempDir victim;
  const std::string victim_file = victim.path() + "/_.dll";
  WriteFile(victim_file, "a file of the user's own");
  const std::vector<std::uint8_t> planted = PlantedDatabase();

  ui::QtForm1 form;
  ASSERT_TRUE(seen_.events().empty()) << seen_.events()[0].text;
  ASSERT_EQ(::chown(runtime_.root().c_str(), intruder.uid(), intruder.gid()), 0);
  const std::string moved = runtime_.root() + "/kelmora.moved";
  const std::string folder = runtime_.folder();
  ASSERT_TRUE(intruder.Run([&] {
    return ::rename(folder.c_str(), moved.c_str()) == 0 && ::mkdir(folder.c_str(), 0755) == 0 &&
           PutFile(folder + "/_.dll", planted);
  }));

  form.searchkeyword->setText("13800000000");
  form.Button_Search->click();
  const QString memo = form.Memo_Info->toPlainText();
  EXPECT_TRUE(memo.contains(QString::fromUtf8("归属省份:北京"))) << Utf8(memo);
  EXPECT_FALSE(memo.contains(QString::fromUtf8("拉萨"))) << Utf8(memo);

  ASSERT_TRUE(intruder.Run([&] {
    const std::string theirs = folder + ".theirs";
    return ::rename(folder.c_str(), theirs.c_str()) == 0 &&
           ::symlink(victim.path().c_str(), folder.c_str()) == 0;
  }));
  EXPECT_TRUE(form.close());
  EXPECT_EQ(ReadFile(victim_file), "a file of the user's own");
  EXPECT_FALSE(Exists(moved + "/_.dll")) << "our database stayed behind";
  EXPECT_TRUE(seen_.events().empty()) << seen_.events()[0].text;
  ::chown(runtime_.root().c_str(), 0, 0);
}

// Two copies side by side, with the real embedded database: the second start leaves the
// first copy's file usable, closing the first leaves the second working, and the last close
// removes the file.
TEST_F(StartupTest, TwoCopiesShareTheFileAndTheLastOneRemovesIt) {
  platform::ScopedModuleResources table(kelmora_resources::ModuleResourceTable());
  const std::span<const std::byte> embedded = *platform::FindModuleResource("_", "MDB");

  auto first = std::make_unique<ui::QtForm1>();
  TForm1::RunHandler([&] { LookupStyleQuery(*first, "Select * from Phone"); });
  ASSERT_TRUE(first->form().ADOConnection1->connected());

  auto second = std::make_unique<ui::QtForm1>();
  EXPECT_TRUE(seen_.events().empty()) << seen_.events()[0].text;
  EXPECT_EQ(ReadFile(runtime_.database()).size(), embedded.size());
  TForm1::RunHandler([&] { LookupStyleQuery(*first, "Select * from Attribution"); });

  EXPECT_TRUE(first->close());
  first.reset();
  EXPECT_TRUE(Exists(runtime_.database()));  // the second copy still uses it
  TForm1::RunHandler([&] { LookupStyleQuery(*second, "Select * from YouBian"); });
  EXPECT_TRUE(second->form().ADOConnection1->connected());
  second->searchkeyword->setText("13800138000");
  second->Button_Search->click();
  EXPECT_TRUE(
      second->Memo_Info->toPlainText().startsWith(QString::fromUtf8("所查号码:13800138000")))
      << Utf8(second->Memo_Info->toPlainText());

  EXPECT_TRUE(second->close());
  EXPECT_FALSE(Exists(runtime_.database()));
  EXPECT_TRUE(seen_.events().empty()) << seen_.events()[0].text;
}

}  // namespace
