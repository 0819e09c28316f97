#include "platform/folder_use.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

TEST(FolderUseTest, RefusesAFolderThatIsNotPrivate) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  EXPECT_FALSE(FolderUse::Join(dir.path()).ok());
  EXPECT_FALSE(FolderUse::Join(dir.path() + "/missing").ok());
}

}  // namespace
}  // namespace platform
