#include "platform/module_resources.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "resources/module_resource_table.h"

namespace platform {
namespace {

constexpr std::array<std::byte, 3> kDb = {std::byte{1}, std::byte{2}, std::byte{3}};
constexpr std::array<std::byte, 1> kIcon = {std::byte{9}};
const ModuleResource kTable[] = {
    {"MDB", "_", 2052, kDb},
    {"ICON", "MainIcon", 2052, kIcon},
};

TEST(ModuleResourcesTest, NamesAndTypesMatchWithoutRegardToCase) {
  ScopedModuleResources table(kTable);
  struct Case {
    std::string name, type;
    const std::byte* expected;  // nullptr: not found
  };
  const Case cases[] = {
      {"_", "MDB", kDb.data()},
      {"_", "mdb", kDb.data()},
      {"_", "Mdb", kDb.data()},
      {"mainicon", "icon", kIcon.data()},
      {"MAINICON", "Icon", kIcon.data()},
      {"_", "ICON", nullptr},
      {"__", "MDB", nullptr},
      {"", "MDB", nullptr},
      {"_", "MDB ", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "/" + c.type);
    const auto found = FindModuleResource(c.name, c.type);
    if (c.expected == nullptr) {
      EXPECT_FALSE(found.has_value());
    } else {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->data(), c.expected);  // the module's own bytes, not a copy
    }
  }
}

TEST(ModuleResourcesTest, ScopedTableGivesThePreviousOneBack) {
  ScopedModuleResources outer(kTable);
  {
    ScopedModuleResources empty({});
    EXPECT_FALSE(FindModuleResource("_", "mdb").has_value());
  }
  EXPECT_TRUE(FindModuleResource("_", "mdb").has_value());
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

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

}  // namespace
}  // namespace platform
