#include "platform/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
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

// Whoever may rename entries in a folder above ours can swap our folder for theirs between
// our check and our use, so every folder above must be ours or root's, and closed to others'
// writing unless it is sticky. A sticky folder protects our entries only from users other
// than its owner.
TEST(PrivateFolderTest, RefusesAFolderThatOthersCanMoveAway) {
  kelmora_test::ScopedSecondUser other;
  const uid_t root = 0;
  struct Case {
    const char* label;
    mode_t parent_mode, grandparent_mode;
    std::optional<uid_t> parent_owner;  // root-only cases give the parent away
    const char* refusal;                // nullptr: accepted
  };
  const std::optional<uid_t> ours;
  const Case cases[] = {
      {"parent ours, closed", 0755, 0755, ours, nullptr},
      {"parent ours, writable by all", 0777, 0755, ours, "writable by other users"},
      {"parent ours, writable by its group", 0775, 0755, ours, "writable by other users"},
      {"parent ours, sticky and writable by all", 01777, 0755, ours, nullptr},
      {"grandparent writable by all", 0755, 0777, ours, "writable by other users"},
      {"parent root's, sticky", 01777, 0755, root, nullptr},
      {"parent of another user", 0755, 0755, other.uid(), "belongs to another user"},
      {"parent of another user, sticky", 01777, 0755, other.uid(), "belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.parent_owner && (::geteuid() != 0 || (*c.parent_owner != 0 && !other.ok()))) {
      std::cout << "skipped \"" << c.label
                << "\": " << (::geteuid() != 0 ? "needs root" : other.why_not()) << "\n";
      continue;
    }
    TempDir base;
    const std::string grandparent = base.path() + "/gp", parent = grandparent + "/p";
    const std::string folder = parent + "/kelmora";
    ASSERT_EQ(::mkdir(grandparent.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(parent.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(grandparent.c_str(), c.grandparent_mode), 0);
    ASSERT_EQ(::chmod(parent.c_str(), c.parent_mode), 0);
    if (c.parent_owner) {
      ASSERT_EQ(::chown(parent.c_str(), *c.parent_owner, 0), 0);
    }

    const Result<PrivateFolder> opened = PrivateFolder::Open(folder);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(opened.ok()) << opened.status().ToString();
    } else {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.status().code(), Status::Code::kInvalidArgument);
      EXPECT_NE(opened.status().message().find(c.refusal), std::string::npos)
          << opened.status().message();
    }
    (void)::chown(parent.c_str(), ::geteuid(), ::getegid());
  }
}

// Entries of a held folder: only a regular file is opened or removed; a link planted there
// is neither followed nor removed, and a FIFO is refused without waiting for a writer.
TEST(PrivateFolderTest, EntriesAreRegularFilesOnly) {
  kelmora_test::Scene scene;
  kelmora_test::WriteFile(scene.file, "ours");
  kelmora_test::WriteFile(scene.outside, "theirs");
  ASSERT_EQ(::symlink(scene.outside.c_str(), (scene.folder + "/link").c_str()), 0);
  ASSERT_EQ(::mkfifo((scene.folder + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((scene.folder + "/sub").c_str(), 0700), 0);
  Result<PrivateFolder> folder = PrivateFolder::Open(scene.folder);
  ASSERT_TRUE(folder.ok()) << folder.status().ToString();

  auto file = folder->OpenForReading("_.dll");
  ASSERT_TRUE(file.ok()) << file.status().ToString();
  ASSERT_EQ((*file)->size(), 4u);
  std::uint8_t text[4] = {};
  ASSERT_TRUE((*file)->Read(0, sizeof text, text).ok());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), sizeof text), "ours");
  file->reset();
  for (const char* name : {"link", "fifo", "sub", "missing"}) {
    SCOPED_TRACE(name);
    const auto refused = folder->OpenForReading(name);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.status().message().find(scene.folder + "/" + name), std::string::npos)
        << refused.status().message();
    folder->DeleteRegularFile(name);
  }
  EXPECT_TRUE(Exists(scene.folder + "/link"));
  EXPECT_TRUE(Exists(scene.folder + "/fifo"));
  EXPECT_EQ(kelmora_test::ReadFile(scene.outside), "theirs");
  folder->DeleteRegularFile("_.dll");
  EXPECT_FALSE(Exists(scene.file));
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
