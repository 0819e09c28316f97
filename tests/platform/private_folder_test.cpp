#include "platform/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "tests/platform/test_support.h"

namespace platform {
namespace {

using kelmora_test::Exists;
using kelmora_test::ScopedEnv;
using kelmora_test::TempDir;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(SpecialFolderTest, WindowsFolderMapsToAPrivateRuntimeFolder) {
  TempDir runtime, temp;
  const std::string uid = std::to_string(::geteuid());
  struct Case {
    const char* label;
    std::optional<std::string> xdg_runtime_dir;
    std::string expected;
  };
  const Case cases[] = {
      {"runtime dir", runtime.path(), runtime.path() + "/kelmora"},
      {"trailing slashes", runtime.path() + "//", runtime.path() + "/kelmora"},
      {"unset", std::nullopt, temp.path() + "/kelmora-" + uid},
      {"empty", std::string(), temp.path() + "/kelmora-" + uid},
      {"relative", std::string("run/user"), temp.path() + "/kelmora-" + uid},
  };
  ScopedEnv tmpdir("TMPDIR", temp.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedEnv xdg("XDG_RUNTIME_DIR", c.xdg_runtime_dir);
    EXPECT_EQ(GetSpecialFolderPath(kCsidlWindows), c.expected);
    EXPECT_EQ(ModeOf(c.expected), 0700u);
    EXPECT_TRUE(PrivateFolder::Open(c.expected).ok());
  }
}

TEST(SpecialFolderTest, OtherFoldersAreUnknown) {
  EXPECT_EQ(GetSpecialFolderPath(0x05), "");  // CSIDL_PERSONAL
  EXPECT_EQ(GetSpecialFolderPath(0x25), "");  // CSIDL_SYSTEM
}

TEST(SpecialFolderTest, OurFolderLeftOpenToOthersIsClosed) {
  TempDir runtime;
  ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path());
  const std::string folder = runtime.path() + "/kelmora";
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  EXPECT_EQ(GetSpecialFolderPath(kCsidlWindows), folder);
  EXPECT_EQ(ModeOf(folder), 0700u);
}

TEST(SpecialFolderTest, PlantedLinkIsReturnedButRefusedAndNotFollowed) {
  TempDir runtime, elsewhere;
  ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path());
  const std::string folder = runtime.path() + "/kelmora";
  ASSERT_EQ(::chmod(elsewhere.path().c_str(), 0755), 0);
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), folder.c_str()), 0);

  EXPECT_EQ(GetSpecialFolderPath(kCsidlWindows), folder);
  EXPECT_EQ(ModeOf(elsewhere.path()), 0755u);  // the link's target is not touched
  const Result<PrivateFolder> opened = PrivateFolder::Open(folder);
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.status().message().find("symbolic link"), std::string::npos);
}

TEST(PrivateFolderTest, RefusesFoldersThatAreNotOursAlone) {
  TempDir base;
  const std::string shared = base.path() + "/shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0750), 0);
  EXPECT_EQ(PrivateFolder::Open(shared).status().code(), Status::Code::kInvalidArgument);
  EXPECT_EQ(PrivateFolder::Open(base.path() + "/missing").status().code(), Status::Code::kIOError);
  EXPECT_FALSE(PrivateFolder::Open("").ok());
  EXPECT_FALSE(PrivateFolder::Open("/").ok());  // root's, and open to all

  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  const std::string foreign = base.path() + "/foreign";
  ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  const Result<PrivateFolder> opened = PrivateFolder::Open(foreign);
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.status().message().find("another user"), std::string::npos);
  EXPECT_FALSE(EnsurePrivateFolder(foreign).ok());
}

TEST(DeleteRegularFileTest, RemovesFilesOnly) {
  TempDir dir;
  const std::string file = dir.path() + "/_.dll";
  const std::string target = dir.path() + "/target";
  const std::string link = dir.path() + "/link";
  kelmora_test::WriteFile(file, "old");
  kelmora_test::WriteFile(target, "keep");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

  DeleteRegularFile(file);
  DeleteRegularFile(link);
  DeleteRegularFile(dir.path());               // a folder stays
  DeleteRegularFile(dir.path() + "/missing");  // unnoticed
  EXPECT_FALSE(Exists(file));
  EXPECT_TRUE(Exists(link));
  EXPECT_EQ(kelmora_test::ReadFile(target), "keep");
}

}  // namespace
}  // namespace platform
