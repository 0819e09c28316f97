// The folder stand-ins and the res unit on Windows, where the POSIX suites' owners, modes and
// forks have no meaning: a folder of the user's own (in a Chinese name), closed to others by its
// access list; the database written whole from the module's resource of language 2052; and two
// users of one folder, of whom only the last one leaves as last.
#include <windows.h>
// The other Windows headers need windows.h before them.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/res.h"
#include "platform/folder_use.h"
#include "platform/private_folder.h"
#include "tests/platform_core/failing_steps.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}
fs::path FromUtf8(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(Utf8(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

class WindowsFoldersTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           FromUtf8(std::string("kelmora 测试 ") +
                    testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    folder_ = dir_ / FromUtf8("手机号归属地");
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  fs::path folder_;
};

const std::string kDatabase = "数据.mdb";

TEST_F(WindowsFoldersTest, TheDatabaseGoesWholeIntoAFolderWithAChineseName) {
  ASSERT_TRUE(EnsurePrivateFolder(Utf8(folder_)).ok());
  Result<PrivateFolder> folder = PrivateFolder::Open(Utf8(folder_));
  ASSERT_TRUE(folder.ok()) << folder.status().ToString();
  const std::string expected = ReadAll(KELMORA_SOURCE_DIR "/tests/platform/folders_win32_test.cpp");
  ASSERT_FALSE(expected.empty());

  std::ofstream(folder_ / FromUtf8(kDatabase), std::ios::binary) << "an older copy";
  res::ExtractResToFile("_", "mdb", *folder, kDatabase);  // names and types match in any case
  EXPECT_EQ(ReadAll(folder_ / FromUtf8(kDatabase)), expected);
  EXPECT_EQ(Entries(folder_), (std::vector<std::string>{"kelmora.lock", kDatabase}));

  auto file = folder->OpenForReading(kDatabase);
  ASSERT_TRUE(file.ok()) << file.status().ToString();
  std::string read((*file)->size(), '\0');
  ASSERT_TRUE((*file)->Read(0, read.size(), reinterpret_cast<std::uint8_t*>(read.data())).ok());
  EXPECT_EQ(read, expected);
  // Open for reading, the file can still be deleted (the last copy deletes it while another
  // may still read); Windows takes the name away when the last reader closes.
  folder->DeleteRegularFile(kDatabase);
  file->reset();
  EXPECT_FALSE(fs::exists(folder_ / FromUtf8(kDatabase)));
}

TEST_F(WindowsFoldersTest, WhatCannotBeWrittenEndsInAClearErrorAndLeavesNothing) {
  ASSERT_TRUE(EnsurePrivateFolder(Utf8(folder_)).ok());
  Result<PrivateFolder> folder = PrivateFolder::Open(Utf8(folder_));
  ASSERT_TRUE(folder.ok()) << folder.status().ToString();
  fs::create_directory(folder_ / "sub");
  struct Case {
    const char* name;
    const char* type;
    std::string file;
    const char* message;
  } cases[] = {
      {"_", "mdb", "sub", "something other than a file stands there"},
      {"absent", "mdb", kDatabase, "is not in the program"},
      {"EN", "mdb", kDatabase, "is not in the program"},  // not in language 2052
      {"_", "mdb", "a\\b.mdb", "not a file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.name);
    try {
      res::ExtractResToFile(c.name, c.type, *folder, c.file);
      ADD_FAILURE() << "no error";
    } catch (const res::ResourceError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(Entries(folder_), (std::vector<std::string>{"kelmora.lock", "sub"}));
  }
}

// The resource writer goes through the same steps as every other whole-file writer: each I/O
// fault of a step ends in ResourceError naming the file and the cause, with the old file kept
// and nothing else left in the folder.
TEST_F(WindowsFoldersTest, EachFailingFileStepOfTheResourceWriterEndsInAClearError) {
  using kelmora_test::FailingSteps;
  ASSERT_TRUE(EnsurePrivateFolder(Utf8(folder_)).ok());
  Result<PrivateFolder> folder = PrivateFolder::Open(Utf8(folder_));
  ASSERT_TRUE(folder.ok()) << folder.status().ToString();
  const std::string expected_bytes =
      ReadAll(KELMORA_SOURCE_DIR "/tests/platform/folders_win32_test.cpp");
  const fs::path file = folder_ / FromUtf8(kDatabase);
  for (const kelmora_test::FaultCase& c : kelmora_test::kFaultCases) {
    SCOPED_TRACE(c.label);
    std::ofstream(file, std::ios::binary) << "previous";
    const res::FileWriteStepsWrapper wrap = [&](std::unique_ptr<os::FileWriteSteps> real) {
      return std::unique_ptr<os::FileWriteSteps>(
          std::make_unique<FailingSteps>(c.fault, std::move(real)));
    };
    std::string message;
    try {
      res::ExtractResToFile("_", "mdb", *folder, kDatabase, wrap);
    } catch (const res::ResourceError& e) {
      message = e.what();
    }
    const std::string expected = kelmora_test::ExpectedError(c, folder->path() + "\\" + kDatabase);
    if (expected.empty()) {
      EXPECT_EQ(message, "");
      EXPECT_EQ(ReadAll(file), expected_bytes);
    } else {
      EXPECT_EQ(message, expected);
      EXPECT_EQ(ReadAll(file), "previous");
    }
    EXPECT_EQ(Entries(folder_), (std::vector<std::string>{"kelmora.lock", kDatabase}));
  }
}

// The copy begun during start-up is the one put in place; one that is never asked for is
// removed when it is dropped, at exit at the latest.
TEST_F(WindowsFoldersTest, TheHeadStartIsPutInPlaceOrLeavesNothing) {
  ASSERT_TRUE(EnsurePrivateFolder(Utf8(folder_)).ok());
  Result<PrivateFolder> folder = PrivateFolder::Open(Utf8(folder_));
  ASSERT_TRUE(folder.ok()) << folder.status().ToString();
  const std::string expected = ReadAll(KELMORA_SOURCE_DIR "/tests/platform/folders_win32_test.cpp");
  const std::string path = Utf8(folder_) + "\\" + kDatabase;

  res::StartExtractResToFile("_", "mdb", path);
  res::ExtractResToFile("_", "mdb", *folder, kDatabase);
  EXPECT_EQ(ReadAll(folder_ / FromUtf8(kDatabase)), expected);
  EXPECT_EQ(Entries(folder_), (std::vector<std::string>{"kelmora.lock", kDatabase}));

  // Begun for another file, then dropped by the call for this one.
  res::StartExtractResToFile("_", "mdb", Utf8(folder_) + "\\other.mdb");
  std::ofstream(folder_ / FromUtf8(kDatabase), std::ios::binary) << "stale";
  res::ExtractResToFile("_", "mdb", *folder, kDatabase);
  EXPECT_EQ(ReadAll(folder_ / FromUtf8(kDatabase)), expected);
  EXPECT_EQ(Entries(folder_), (std::vector<std::string>{"kelmora.lock", kDatabase}));

  // A second head start drops the first; one for a missing resource begins nothing.
  res::StartExtractResToFile("_", "mdb", path);
  res::StartExtractResToFile("absent", "mdb", path);
  EXPECT_EQ(Entries(folder_), (std::vector<std::string>{"kelmora.lock", kDatabase}));
}

// A copy ended by force leaves its head start's temporary; the next copy that runs alone
// removes it, but never one that a living copy is still writing, nor anything else.
TEST_F(WindowsFoldersTest, TemporariesLeftByACopyEndedByForceAreRemoved) {
  ASSERT_TRUE(EnsurePrivateFolder(Utf8(folder_)).ok());
  Result<PrivateFolder> folder = PrivateFolder::Open(Utf8(folder_));
  ASSERT_TRUE(folder.ok()) << folder.status().ToString();
  const std::string left = "." + kDatabase + ".abcdefghij.tmp";
  const std::string held = "." + kDatabase + ".0123456789.tmp";
  const std::vector<std::string> others = {kDatabase, "." + kDatabase + ".abc.tmp",
                                           ".other.mdb.abcdefghij.tmp", "notes.tmp"};
  for (const std::string& name : others) std::ofstream(folder_ / FromUtf8(name)) << "keep";
  std::ofstream(folder_ / FromUtf8(left)) << "left";
  fs::create_directory(folder_ / FromUtf8("." + kDatabase + ".zzzzzzzzzz.tmp"));
  // A copy being written is held without sharing, as the whole-file writer holds it.
  HANDLE writing = CreateFileW((folder_ / FromUtf8(held)).c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writing, INVALID_HANDLE_VALUE);

  folder->DeleteLeftTemporaries(kDatabase);
  CloseHandle(writing);

  std::vector<std::string> expected = others;
  expected.push_back(held);
  expected.push_back("." + kDatabase + ".zzzzzzzzzz.tmp");
  expected.push_back("kelmora.lock");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(folder_), expected);
}

TEST_F(WindowsFoldersTest, OnlyAFolderOfItsOwnThatOthersCannotEnterIsUsed) {
  std::ofstream(dir_ / "file") << "x";
  for (const fs::path& p : {dir_ / "file", dir_ / "absent"}) {
    SCOPED_TRACE(Utf8(p));
    EXPECT_FALSE(PrivateFolder::Open(Utf8(p)).ok());
  }

  // A folder that everyone may change, made so by someone else.
  ASSERT_TRUE(EnsurePrivateFolder(Utf8(folder_)).ok());
  PSECURITY_DESCRIPTOR open = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1, &open, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(open, &present, &dacl, &defaulted));
  std::wstring wide = folder_.wstring();
  ASSERT_EQ(SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(open);
  const Result<PrivateFolder> refused = PrivateFolder::Open(Utf8(folder_));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.status().message().find("open to other users"), std::string::npos)
      << refused.status().message();
  // Our own folder left open is closed again, as a new one is made closed.
  EXPECT_TRUE(EnsurePrivateFolder(Utf8(folder_)).ok());
  EXPECT_TRUE(PrivateFolder::Open(Utf8(folder_)).ok());
}

TEST_F(WindowsFoldersTest, TheLastUserOfTheFolderLeavesAsLast) {
  ASSERT_TRUE(EnsurePrivateFolder(Utf8(folder_)).ok());
  Result<FolderUse> first = FolderUse::Join(Utf8(folder_));
  ASSERT_TRUE(first.ok()) << first.status().ToString();
  EXPECT_TRUE(first->first());
  first->Settle();
  Result<FolderUse> second = FolderUse::Join(Utf8(folder_));
  ASSERT_TRUE(second.ok()) << second.status().ToString();
  EXPECT_FALSE(second->first());
  EXPECT_FALSE(first->LeaveAsLast());
  EXPECT_TRUE(second->LeaveAsLast());
  // A copy that starts after both left is the first again.
  first = Status::IOError("closed");
  second = Status::IOError("closed");
  Result<FolderUse> third = FolderUse::Join(Utf8(folder_));
  ASSERT_TRUE(third.ok()) << third.status().ToString();
  EXPECT_TRUE(third->first());
}

}  // namespace
}  // namespace platform
