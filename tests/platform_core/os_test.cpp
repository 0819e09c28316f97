// The operating-system seam, the same cases on Linux and as a Windows program: the file written
// whole or not at all (with a failing stand-in for each I/O step), reads at an offset, paths
// with Chinese folder names, and the byte search.
#include "platform/os.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform_core/failing_steps.h"

namespace {

namespace fs = std::filesystem;
using platform::Status;
using platform::os::FileKind;

std::string Utf8(const fs::path& p) {
  const std::u8string u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

fs::path FromUtf8(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::span<const std::byte> Bytes(std::string_view s) { return std::as_bytes(std::span(s)); }

class OsTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(KELMORA_BINARY_DIR) / "tests" / "platform_core" /
           (std::string("os_") + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void Write(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(Utf8(e.path().filename()));
    return names;
  }

  fs::path dir_;
};

using kelmora_test::FailingSteps;
using kelmora_test::Fault;

TEST_F(OsTest, WriteFileWholeLeavesTheOldFileOrTheNewOne) {
  struct Case {
    const char* name;
    Fault fault;
    const char* error;  // empty: the write succeeds
  };
  const Case kCases[] = {
      {"no fault", Fault::kNone, ""},
      {"partial writes", Fault::kPartialWrites, ""},
      {"short write", Fault::kShortWrite, "cannot write "},
      {"full disk", Fault::kFullDisk, "No space left on device"},
      {"failed flush", Fault::kFailedFlush, "Input/output error"},
      {"failed rename", Fault::kFailedRename, "cannot replace "},
  };
  const std::string fresh(100000, 'n');
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir_ / "_.dll";
    Write(target, "old");
    FailingSteps steps(c.fault);
    const Status s = platform::os::WriteFileWhole(Utf8(target), Bytes(fresh), steps);
    EXPECT_FALSE(steps.temp_name().empty());
    if (*c.error == '\0') {
      ASSERT_TRUE(s.ok()) << s.ToString();
      EXPECT_EQ(Read(target), fresh);
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.code(), Status::Code::kIOError);
      EXPECT_NE(s.message().find(c.error), std::string::npos) << s.message();
      EXPECT_NE(s.message().find(Utf8(target)), std::string::npos) << s.message();
      EXPECT_EQ(Read(target), "old");
    }
    EXPECT_EQ(Names(), std::set<std::string>{"_.dll"});  // no temporary file stays
  }
}

TEST_F(OsTest, WriteFileWholeCreatesAndRefusesWhatIsNotAFile) {
  const fs::path target = dir_ / "new.mdb";
  ASSERT_TRUE(platform::os::WriteFileWhole(Utf8(target), Bytes("abc")).ok());
  EXPECT_EQ(Read(target), "abc");
  EXPECT_EQ(platform::os::KindOf(Utf8(target)), FileKind::kRegular);

  fs::create_directory(dir_ / "folder");
  const Status s = platform::os::WriteFileWhole(Utf8(dir_ / "folder"), Bytes("abc"));
  EXPECT_EQ(s.code(), Status::Code::kIOError);
  EXPECT_NE(s.message().find("left alone"), std::string::npos) << s.message();
  EXPECT_EQ(platform::os::KindOf(Utf8(dir_ / "folder")), FileKind::kFolder);
  EXPECT_EQ(platform::os::KindOf(Utf8(dir_ / "absent")), FileKind::kMissing);
  EXPECT_EQ(Names(), (std::set<std::string>{"folder", "new.mdb"}));
}

TEST_F(OsTest, WriteFileWholeNeverWritesThroughALink) {
  const fs::path outside = dir_ / "outside.txt";
  Write(outside, "keep");
  std::error_code ec;
  fs::create_symlink(outside, dir_ / "link.mdb", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  const Status s = platform::os::WriteFileWhole(Utf8(dir_ / "link.mdb"), Bytes("abc"));
  EXPECT_EQ(s.code(), Status::Code::kIOError);
  EXPECT_EQ(platform::os::KindOf(Utf8(dir_ / "link.mdb")), FileKind::kLink);
  EXPECT_EQ(Read(outside), "keep");
}

TEST_F(OsTest, ChineseFolderNamesWorkForWritingAndReading) {
  const fs::path folder = dir_ / FromUtf8("手机号 归属地");
  fs::create_directories(folder);
  const std::string path = Utf8(folder / FromUtf8("数据.mdb"));
  std::string bytes(10000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(platform::os::WriteFileWhole(path, Bytes(bytes)).ok());
  EXPECT_EQ(Read(folder / FromUtf8("数据.mdb")), bytes);

  auto file = platform::os::OpenForReading(path);
  ASSERT_TRUE(file.ok()) << file.status().ToString();
  EXPECT_EQ((*file)->size(), bytes.size());
  std::uint8_t got[5] = {};
  ASSERT_TRUE((*file)->Read(9995, 5, got).ok());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got), 5), bytes.substr(9995));
  const Status past = (*file)->Read(9996, 5, got);
  EXPECT_EQ(past.code(), Status::Code::kIOError);
  EXPECT_NE(past.message().find(path), std::string::npos) << past.message();
}

TEST_F(OsTest, OpenForReadingRefusesMissingFilesAndFolders) {
  for (const fs::path& p : {dir_ / "absent.mdb", dir_}) {
    auto file = platform::os::OpenForReading(Utf8(p));
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.status().code(), Status::Code::kIOError);
  }
}

TEST(FindBytesTest, FindsTheFirstPlace) {
  struct Case {
    std::string_view hay, needle;
    std::ptrdiff_t at;  // -1: not found
  };
  const Case kCases[] = {
      {"abc", "", 0},
      {"", "a", -1},
      {"aaab", "aab", 1},
      {"abcabc", "cab", 2},
      {"abc", "abcd", -1},
      {"abcd", "cd", 2},                                                 // at the very end
      {std::string_view("a\0b\0c", 5), std::string_view("b\0c", 3), 2},  // zero bytes
      {"xyz", "q", -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.needle));
    const char* hit = platform::os::FindBytes(c.hay, c.needle);
    EXPECT_EQ(hit == nullptr ? -1 : hit - c.hay.data(), c.at);
  }
}

}  // namespace
