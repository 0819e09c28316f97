// The operating-system seam, the same cases on Linux and as a Windows program: the file written
// whole or not at all (with a failing stand-in for each I/O step), reads at an offset, paths
// with Chinese folder names, and the byte search.
#include "platform/os.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/std_streams.h"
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
  const std::string fresh(100000, 'n');
  for (const kelmora_test::FaultCase& c : kelmora_test::kFaultCases) {
    SCOPED_TRACE(c.label);
    const fs::path target = dir_ / "_.dll";
    Write(target, "old");
    FailingSteps steps(c.fault);
    const Status s = platform::os::WriteFileWhole(Utf8(target), Bytes(fresh), steps);
    EXPECT_FALSE(steps.temp_name().empty());
    const std::string expected = kelmora_test::ExpectedError(c, Utf8(target));
    if (expected.empty()) {
      ASSERT_TRUE(s.ok()) << s.ToString();
      EXPECT_EQ(Read(target), fresh);
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.code(), Status::Code::kIOError);
      EXPECT_EQ(s.message(), expected);
      EXPECT_EQ(Read(target), "old");
    }
    EXPECT_EQ(Names(), std::set<std::string>{"_.dll"});  // no temporary file stays
  }
}

// A copy ended by force can leave a temporary behind; the names the routine really gives
// are the ones recognised, and nothing else in the folder is taken for one.
TEST_F(OsTest, TheRoutinesTemporariesAreToldApartFromOtherNames) {
  const fs::path target = dir_ / "_.dll";
  for (int i = 0; i < 20; ++i) {
    FailingSteps steps(Fault::kFailedRename);
    (void)platform::os::WriteFileWhole(Utf8(target), Bytes("x"), steps);
    const std::string temp = Utf8(fs::path(FromUtf8(steps.temp_name())).filename());
    EXPECT_TRUE(platform::os::IsTemporaryOf(temp, "_.dll")) << temp;
    EXPECT_FALSE(platform::os::IsTemporaryOf(temp, "_.dl")) << temp;
  }
  struct Case {
    const char* entry;
    bool temporary;
  };
  const Case kCases[] = {
      {"._.dll.abcdefghij.tmp", true},
      {"._.dll.0123456789.tmp", true},
      {"_.dll", false},
      {"._.dll.abcdefghi.tmp", false},
      {"._.dll.abcdefghijk.tmp", false},
      {"._.dll.ABCDEFGHIJ.tmp", false},
      {"._.dll.abcde-ghij.tmp", false},
      {"._.dll.abcdefghij.tm", false},
      {"._.dll.abcdefghij.tmpx", false},
      {"_._.dll.abcdefghij.tmp", false},
      {".x.dll.abcdefghij.tmp", false},
      {".kelmora.lock.abcdefghij.tmp", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(platform::os::IsTemporaryOf(c.entry, "_.dll"), c.temporary) << c.entry;
  }
  EXPECT_FALSE(platform::os::IsTemporaryOf("..abcdefghij.tmp", ""));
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

// An attempt dropped before its Commit, or one whose target turned into something else
// meanwhile (a copy begun early and put in place later), leaves the old file and no temporary.
TEST_F(OsTest, AnAttemptNotCommittedLeavesTheOldFile) {
  struct Case {
    const char* name;
    bool flushed;       // Flush was called before the attempt ended
    bool folder_there;  // a folder took the target's place before Commit
  };
  const Case kCases[] = {
      {"dropped after appending", false, false},
      {"dropped after flushing", true, false},
      {"a folder came to stand there", true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir_ / "_.dll";
    fs::remove_all(target);
    Write(target, "old");
    const std::unique_ptr<platform::os::FileWriteSteps> steps =
        platform::os::SystemFileWriteSteps();
    {
      platform::os::WholeFileWrite write(*steps);
      ASSERT_TRUE(write.Begin(Utf8(target), "the database").ok());
      ASSERT_TRUE(write.Append(Bytes(std::string(70000, 'n'))).ok());
      if (c.flushed) {
        ASSERT_TRUE(write.Flush().ok());
      }
      if (c.folder_there) {
        fs::rename(target, dir_ / "kept");
        fs::create_directory(target);
        const Status s = write.Commit();
        EXPECT_EQ(s.code(), Status::Code::kIOError);
        EXPECT_NE(s.message().find("the database: something other than a file"), std::string::npos)
            << s.message();
        EXPECT_EQ(platform::os::KindOf(Utf8(target)), FileKind::kFolder);
        fs::remove(target);
        fs::rename(dir_ / "kept", target);
      }
    }
    EXPECT_EQ(Read(target), "old");
    EXPECT_EQ(Names(), std::set<std::string>{"_.dll"});
  }
}

#ifndef _WIN32
// Steps on a held folder write into the folder that was opened, even when its path has come to
// name another one by the time the file is put in place; bytes that lie in another file go
// over inside the kernel, and the file is its owner's alone.
TEST_F(OsTest, StepsOnAHeldFolderStayInThatFolder) {
  fs::create_directory(dir_ / "held");
  Write(dir_ / "source", "0123456789abcdef");
  const int folder = ::open(Utf8(dir_ / "held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int source = ::open(Utf8(dir_ / "source").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_GE(source, 0);
  {
    const std::unique_ptr<platform::os::FileWriteSteps> steps =
        platform::os::SystemFileWriteSteps(folder);
    platform::os::WholeFileWrite write(*steps);
    ASSERT_TRUE(write.Begin("_.dll", "held/_.dll").ok());
    const std::string slice = "456789abc";
    ASSERT_TRUE(write.AppendFrom(source, 4, Bytes(slice)).ok());
    ASSERT_TRUE(write.Append(Bytes("!")).ok());
    fs::rename(dir_ / "held", dir_ / "moved");
    fs::create_directory(dir_ / "held");
    ASSERT_TRUE(write.Commit().ok());
  }
  ::close(source);
  ::close(folder);
  EXPECT_EQ(Read(dir_ / "moved" / "_.dll"), "456789abc!");
  EXPECT_TRUE(fs::is_empty(dir_ / "held"));
  EXPECT_EQ(fs::status(dir_ / "moved" / "_.dll").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::set<std::string> moved;
  for (const auto& e : fs::directory_iterator(dir_ / "moved")) {
    moved.insert(Utf8(e.path().filename()));
  }
  EXPECT_EQ(moved, std::set<std::string>{"_.dll"});
}
#endif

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

// A stream is read to its end, whatever size the file had when it was opened: bytes added
// after the open are read too, in reads that hand over what there is.
TEST_F(OsTest, StreamIsReadToItsEnd) {
  const fs::path path = dir_ / FromUtf8("号码.txt");
  Write(path, "13800138000\n");
  auto stream = platform::os::OpenStream(Utf8(path));
  ASSERT_TRUE(stream.ok()) << stream.status().ToString();
  std::ofstream(path, std::ios::binary | std::ios::app) << "13900001234\n";
  std::string got;
  std::uint8_t buffer[7];
  for (;;) {
    platform::Result<std::size_t> n = (*stream)->Read(buffer, sizeof buffer);
    ASSERT_TRUE(n.ok()) << n.status().ToString();
    if (*n == 0) break;
    got.append(reinterpret_cast<const char*>(buffer), *n);
  }
  EXPECT_EQ(got, "13800138000\n13900001234\n");
}

TEST_F(OsTest, RegularFileIsAlwaysReadyToRead) {
  const fs::path path = dir_ / "numbers.txt";
  Write(path, "13800138000\n");
  auto stream = platform::os::OpenStream(Utf8(path));
  ASSERT_TRUE(stream.ok()) << stream.status().ToString();
  EXPECT_TRUE((*stream)->Ready());
  std::uint8_t buffer[64];
  ASSERT_EQ((*stream)->Read(buffer, sizeof buffer).value(), 12u);
  EXPECT_TRUE((*stream)->Ready());  // the end is at hand
}

#ifdef _WIN32
// Standard input that is a pipe is ready while it holds bytes or its writer is gone, and not
// while a read would wait.
TEST_F(OsTest, PipeIsReadyWhenBytesOrItsEndAreAtHand) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(read_end), _O_RDONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  const int saved = _dup(0);
  ASSERT_EQ(_dup2(fd, 0), 0);
  std::unique_ptr<platform::os::StreamReader> stream = platform::StandardInput();
  EXPECT_FALSE(stream->Ready());
  DWORD wrote = 0;
  ASSERT_TRUE(::WriteFile(write_end, "10086\n", 6, &wrote, nullptr));
  EXPECT_TRUE(stream->Ready());
  std::uint8_t buffer[64];
  EXPECT_EQ(stream->Read(buffer, sizeof buffer).value(), 6u);
  EXPECT_FALSE(stream->Ready());
  ::CloseHandle(write_end);
  EXPECT_TRUE(stream->Ready());
  EXPECT_EQ(stream->Read(buffer, sizeof buffer).value(), 0u);
  stream.reset();
  _dup2(saved, 0);
  _close(saved);
  _close(fd);
}
#else
// A pipe is ready while it holds bytes or its writer is gone, and not while a read would wait.
TEST_F(OsTest, PipeIsReadyWhenBytesOrItsEndAreAtHand) {
  const fs::path path = dir_ / "numbers.pipe";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const int writer = ::open(path.c_str(), O_RDWR);  // so that opening the reader does not wait
  ASSERT_GE(writer, 0);
  auto stream = platform::os::OpenStream(Utf8(path));
  ASSERT_TRUE(stream.ok()) << stream.status().ToString();
  EXPECT_FALSE((*stream)->Ready());
  ASSERT_EQ(::write(writer, "10086\n", 6), 6);
  EXPECT_TRUE((*stream)->Ready());
  std::uint8_t buffer[64];
  ASSERT_EQ((*stream)->Read(buffer, sizeof buffer).value(), 6u);
  EXPECT_FALSE((*stream)->Ready());
  ::close(writer);
  EXPECT_TRUE((*stream)->Ready());
  EXPECT_EQ((*stream)->Read(buffer, sizeof buffer).value(), 0u);
}
#endif

TEST_F(OsTest, OpenStreamRefusesMissingFilesAndFolders) {
  auto missing = platform::os::OpenStream(Utf8(dir_ / "absent.txt"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.status().message().starts_with("cannot open: "))
      << missing.status().message();
  auto folder = platform::os::OpenStream(Utf8(dir_));
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.status().message(), "cannot read: is a folder");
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
