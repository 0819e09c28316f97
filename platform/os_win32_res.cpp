// Unit res on Windows, beside os_posix_res.cpp: the resource comes from the module's resource
// section (FindResourceExW, in the language the resource script gives it) and goes to the file
// through the seam's steps, which reach a held folder's entries by path, as PrivateFolder does
// here. The rest of the unit is res.cpp.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>

#include "data/res.h"
#include "platform/os.h"
#include "platform/res_side.h"

namespace res::side {
namespace {

// The resource script puts the database in Chinese (PRC), and only there.
constexpr WORD kResourceLanguage = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);

class PathTarget final : public Target {
 public:
  PathTarget(std::string path, std::string shown)
      : path_(std::move(path)), shown_(std::move(shown)) {}

  std::unique_ptr<platform::os::FileWriteSteps> Steps() const override {
    return platform::os::SystemFileWriteSteps();
  }
  const std::string& entry() const override { return path_; }
  const std::string& shown() const override { return shown_; }

  // Paths name entries alike when they differ only in the separator or in the case of ASCII
  // letters, as Windows compares names.
  bool SameAs(const Target& other) const override {
    const std::string& a = path_;
    const std::string& b = other.entry();
    const auto fold = [](char c) {
      if (c == '/') return '\\';
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return fold(x) == fold(y); });
  }

 private:
  std::string path_, shown_;
};

}  // namespace

std::optional<std::span<const std::byte>> ResourceBytes(std::string_view name,
                                                        std::string_view type) {
  const platform::Result<std::wstring> wide_name = platform::os::ToUtf16(name);
  const platform::Result<std::wstring> wide_type = platform::os::ToUtf16(type);
  // Names and types of a module's resources match without regard to case.
  HRSRC found =
      wide_name.ok() && wide_type.ok() && !wide_name->empty() && !wide_type->empty()
          ? FindResourceExW(nullptr, wide_type->c_str(), wide_name->c_str(), kResourceLanguage)
          : nullptr;
  HGLOBAL loaded = found != nullptr ? LoadResource(nullptr, found) : nullptr;
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) return std::nullopt;
  return std::span<const std::byte>(static_cast<const std::byte*>(bytes),
                                    SizeofResource(nullptr, found));
}

std::unique_ptr<Target> TargetAt(const std::string& path) {
  return std::make_unique<PathTarget>(path, path);
}

std::unique_ptr<Target> TargetIn(const platform::PrivateFolder& folder, const std::string& name) {
  const std::string path = folder.path() + "\\" + name;
  return std::make_unique<PathTarget>(path, path);
}

// The module's memory is mapped already; one write from it.
platform::Status AppendResource(platform::os::WholeFileWrite& write,
                                std::span<const std::byte> bytes) {
  return write.Append(bytes);
}

}  // namespace res::side
