/*
 * Keeps one process-wide view of the resource table and searches it in order for a block with a
 * given name and type. Installing a table replaces the view, and later lookups read the new one.
 */
#include "platform/module_resources.h"

#include <algorithm>

namespace platform {
namespace {

std::span<const ModuleResource> g_table;

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Folds A to Z alone, independent of locale; other bytes must match exactly.
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

void InstallModuleResources(std::span<const ModuleResource> table) { g_table = table; }
std::span<const ModuleResource> InstalledModuleResources() { return g_table; }

std::optional<std::span<const std::byte>> FindModuleResource(std::string_view name,
                                                             std::string_view type) {
  for (const ModuleResource& r : g_table) {
    if (EqualsIgnoringAsciiCase(r.name, name) && EqualsIgnoringAsciiCase(r.type, type)) {
      return r.bytes;
    }
  }
  return std::nullopt;
}

}  // namespace platform
