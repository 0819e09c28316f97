#include "platform/module_resources.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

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
