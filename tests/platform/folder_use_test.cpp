#include "platform/folder_use.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/platform/test_support.h"

namespace platform {
namespace {

using kelmora_test::TempDir;

// Each Join opens the folder anew, so two uses in one process hold their locks apart, as two
// running copies do.
TEST(FolderUseTest, OnlyALoneCopyIsFirstAndOnlyTheLastLeavesAsLast) {
  TempDir dir;
  Result<FolderUse> a = FolderUse::Join(dir.path());
  ASSERT_TRUE(a.ok()) << a.status().ToString();
  EXPECT_TRUE(a->first());
  a->Settle();

  Result<FolderUse> b = FolderUse::Join(dir.path());
  ASSERT_TRUE(b.ok()) << b.status().ToString();
  EXPECT_FALSE(b->first());
  b->Settle();

  EXPECT_FALSE(a->LeaveAsLast());  // b still uses the folder
  { FolderUse gone = std::move(a).value(); }
  EXPECT_TRUE(b->LeaveAsLast());
}

TEST(FolderUseTest, AClosedCopyNoLongerCounts) {
  TempDir dir;
  {
    Result<FolderUse> earlier = FolderUse::Join(dir.path());
    ASSERT_TRUE(earlier.ok());
    earlier->Settle();
  }  // ended without leaving, as a killed copy does
  Result<FolderUse> later = FolderUse::Join(dir.path());
  ASSERT_TRUE(later.ok());
  EXPECT_TRUE(later->first());
}

// The same between two processes: a child copy joins first and holds the folder until told
// to end; only after its end is the parent the last user.
TEST(FolderUseTest, TwoProcesses) {
  TempDir dir;
  int ready[2], finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Result<FolderUse> use = FolderUse::Join(dir.path());
    const char first = use.ok() && use->first() ? '1' : '0';
    if (use.ok()) use->Settle();
    (void)::write(ready[1], &first, 1);
    char done;
    (void)::read(finish[0], &done, 1);
    ::_exit(0);
  }
  char child_first = 0;
  ASSERT_EQ(::read(ready[0], &child_first, 1), 1);
  EXPECT_EQ(child_first, '1');

  Result<FolderUse> parent = FolderUse::Join(dir.path());
  ASSERT_TRUE(parent.ok());
  EXPECT_FALSE(parent->first());
  parent->Settle();
  EXPECT_FALSE(parent->LeaveAsLast());

  ASSERT_EQ(::write(finish[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(parent->LeaveAsLast());
  for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);
}

TEST(FolderUseTest, RefusesAFolderThatIsNotPrivate) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  EXPECT_FALSE(FolderUse::Join(dir.path()).ok());
  EXPECT_FALSE(FolderUse::Join(dir.path() + "/missing").ok());
}

}  // namespace
}  // namespace platform
