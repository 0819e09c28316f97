// The embedded database of the program: where its bytes live on disk, and how they reach the
// database file (from the program file, inside the kernel).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "data/res.h"
#include "platform/module_resources.h"
#include "resources/module_resource_table.h"
#include "tests/platform/test_support.h"

namespace {

using kelmora_test::ListDir;
using kelmora_test::ReadFile;
using kelmora_test::Scene;
using kelmora_test::TempDir;
using kelmora_test::WriteFile;
using platform::ModuleFileRange;
using platform::ModuleResource;
using res::ExtractResToFile;
using res::ResourceError;

TEST(ModuleFileRangeTest, FindsTheEmbeddedDatabaseInTheProgramFile) {
  const std::span<const ModuleResource> table = kelmora_resources::ModuleResourceTable();
  ASSERT_EQ(table.size(), 1u);
  const std::span<const std::byte> bytes = table[0].bytes;
  std::optional<ModuleFileRange> range = ModuleFileRange::Find(bytes);
  ASSERT_TRUE(range.has_value());
  // The file holds the very bytes of the module's memory at that offset: check both ends.
  for (std::size_t at :
       {std::size_t{0}, bytes.size() - std::min<std::size_t>(bytes.size(), 4096)}) {
    std::vector<std::byte> on_disk(std::min<std::size_t>(bytes.size(), 4096));
    ASSERT_EQ(::pread(range->fd(), on_disk.data(), on_disk.size(),
                      static_cast<off_t>(range->offset() + static_cast<std::int64_t>(at))),
              static_cast<ssize_t>(on_disk.size()));
    EXPECT_TRUE(std::equal(on_disk.begin(), on_disk.end(), bytes.begin() + static_cast<long>(at)));
  }
}

TEST(ModuleFileRangeTest, MemoryOutsideTheProgramFileHasNone) {
  const std::vector<std::byte> heap(8192, std::byte{7});
  EXPECT_FALSE(ModuleFileRange::Find(heap).has_value());
  EXPECT_FALSE(ModuleFileRange::Find({}).has_value());
  const std::byte stack[16] = {};
  EXPECT_FALSE(ModuleFileRange::Find(stack).has_value());
}

// The embedded database goes from the program file inside the kernel; the outcome must be the
// same bytes, and a full disk must still leave nothing behind.
TEST(ExtractEmbeddedDatabaseTest, WritesTheProgramsOwnBytesAndFailsCleanly) {
  platform::ScopedModuleResources table(kelmora_resources::ModuleResourceTable());
  const std::span<const std::byte> bytes = *platform::FindModuleResource("_", "mdb");
  ASSERT_TRUE(platform::ModuleFileRange::Find(bytes).has_value());
  Scene scene;
  ExtractResToFile("_", "mdb", scene.file);
  EXPECT_EQ(ReadFile(scene.file),
            std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));

  WriteFile(scene.file, "previous");
  {
    kelmora_test::ScopedFileSizeLimit limit(64 * 1024);
    EXPECT_THROW(ExtractResToFile("_", "mdb", scene.file), ResourceError);
  }
  EXPECT_EQ(ListDir(scene.folder), std::vector<std::string>{"_.dll"});
  EXPECT_EQ(ReadFile(scene.file), "previous");
}

}  // namespace
