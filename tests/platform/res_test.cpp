#include "data/res.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/module_resources.h"
#include "tests/platform/test_support.h"
#include "tests/platform_core/failing_steps.h"

namespace res {
namespace {

using kelmora_test::Exists;
using kelmora_test::ListDir;
using kelmora_test::ReadFile;
using kelmora_test::Scene;
using kelmora_test::TempDir;
using kelmora_test::WriteFile;

// 256 KiB that differ from page to page, so a short or shifted write shows.
std::vector<std::byte> MakeDatabaseBytes() {
  std::vector<std::byte> bytes(256 * 1024);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::byte>((i * 131 + i / 4096) & 0xFF);
  }
  return bytes;
}

class ExtractResToFileTest : public ::testing::Test {
 protected:
  ExtractResToFileTest()
      : bytes_(MakeDatabaseBytes()),
        table_{{"MDB", "_", 2052, bytes_}},
        scoped_table_(table_),
        folder_(dir_.path() + "/kelmora"),
        file_(folder_ + "/_.dll") {
    EXPECT_EQ(::mkdir(folder_.c_str(), 0700), 0);
  }

  std::string Expected() const {
    return std::string(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
  }

  std::vector<std::byte> bytes_;
  platform::ModuleResource table_[1];
  platform::ScopedModuleResources scoped_table_;
  TempDir dir_;
  std::string folder_;
  std::string file_;
};

TEST_F(ExtractResToFileTest, WritesTheResourceWholeAndPrivate) {
  ExtractResToFile("_", "mdb", file_);
  EXPECT_EQ(ReadFile(file_), Expected());
  EXPECT_EQ(ListDir(folder_), std::vector<std::string>{"_.dll"});  // no temporary left
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ExtractResToFileTest, ReplacesAStaleFile) {
  WriteFile(file_, std::string(1'000'000, 'x'));  // longer than the resource
  ExtractResToFile("_", "MDB", file_);
  EXPECT_EQ(ReadFile(file_), Expected());
}

TEST_F(ExtractResToFileTest, EmptyResourceGivesAnEmptyFile) {
  const platform::ModuleResource empty[] = {{"MDB", "_", 2052, {}}};
  platform::ScopedModuleResources table(empty);
  ExtractResToFile("_", "mdb", file_);
  EXPECT_TRUE(Exists(file_));
  EXPECT_EQ(ReadFile(file_), "");
}

// Each fault ends in ResourceError, leaves the folder as it was (no partial file, no
// temporary) and a file that stood there before unchanged.
TEST_F(ExtractResToFileTest, FaultsLeaveNothingBehind) {
  struct Case {
    const char* label;
    std::string resource_name;
    std::function<void(const Scene&)> arrange;
    bool size_limit;            // the disk is full after 64 KiB
    std::string expected_text;  // part of the error's text
  };
  const Case cases[] = {
      {"resource missing", "missing", [](const Scene&) {}, false, "is not in the program"},
      {"link at the path", "_",
       [](const Scene& s) {
         WriteFile(s.outside, "victim");
         ASSERT_EQ(::symlink(s.outside.c_str(), s.file.c_str()), 0);
       },
       false, "left alone"},
      {"dangling link at the path", "_",
       [](const Scene& s) { ASSERT_EQ(::symlink(s.outside.c_str(), s.file.c_str()), 0); }, false,
       "left alone"},
      {"folder at the path", "_",
       [](const Scene& s) { ASSERT_EQ(::mkdir(s.file.c_str(), 0700), 0); }, false, "left alone"},
      {"folder open to others", "_",
       [](const Scene& s) { ASSERT_EQ(::chmod(s.folder.c_str(), 0755), 0); }, false,
       "open to other users"},
      {"folder is a link", "_",
       [](const Scene& s) {
         ASSERT_EQ(::rmdir(s.folder.c_str()), 0);
         ASSERT_EQ(::mkdir(s.outside.c_str(), 0700), 0);
         ASSERT_EQ(::symlink(s.outside.c_str(), s.folder.c_str()), 0);
       },
       false, "symbolic link"},
      {"folder not writable", "_",
       [](const Scene& s) {
         WriteFile(s.file, "previous");
         ASSERT_EQ(::chmod(s.folder.c_str(), 0500), 0);
       },
       false, "Permission denied"},
      {"disk full (file-size limit)", "_", [](const Scene& s) { WriteFile(s.file, "previous"); },
       true, "File too large"},
  };
  // With a head start, the copy is begun before the fault is arranged: the folder and the
  // path are checked again when the copy is named.
  for (const bool head_start : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (head_start ? ", after a head start" : ""));
      Scene scene;
      std::string message;
      std::vector<std::string> before;
      std::string previous;
      {
        kelmora_test::ScopedNoFileOverride no_override;
        std::optional<kelmora_test::ScopedFileSizeLimit> limit;
        if (c.size_limit) limit.emplace(64 * 1024);
        if (head_start) StartExtractResToFile(c.resource_name, "mdb", scene.file);
        c.arrange(scene);
        before = ListDir(scene.folder);
        previous = ReadFile(scene.file);
        try {
          ExtractResToFile(c.resource_name, "mdb", scene.file);
          ADD_FAILURE() << "no error";
        } catch (const ResourceError& e) {
          message = e.what();
        }
      }
      ::chmod(scene.folder.c_str(), 0700);
      EXPECT_NE(message.find(c.expected_text), std::string::npos) << message;
      EXPECT_EQ(ListDir(scene.folder), before);
      EXPECT_EQ(ReadFile(scene.file), previous);
      if (std::filesystem::is_regular_file(scene.outside)) {
        EXPECT_EQ(ReadFile(scene.outside), "victim");  // never written through the link
      }
    }
  }
}

// The resource writer goes through the same steps as every other whole-file writer: each I/O
// fault of a step ends in ResourceError naming the file and the cause, with the old file kept
// and nothing else left in the folder.
TEST_F(ExtractResToFileTest, EachFailingFileStepEndsInAClearError) {
  using kelmora_test::FailingSteps;
  platform::Result<platform::PrivateFolder> folder = platform::PrivateFolder::Open(folder_);
  ASSERT_TRUE(folder.ok()) << folder.status().ToString();
  for (const kelmora_test::FaultCase& c : kelmora_test::kFaultCases) {
    SCOPED_TRACE(c.label);
    WriteFile(file_, "previous");
    const FileWriteStepsWrapper wrap = [&](std::unique_ptr<platform::os::FileWriteSteps> real) {
      return std::unique_ptr<platform::os::FileWriteSteps>(
          std::make_unique<FailingSteps>(c.fault, std::move(real)));
    };
    std::string message;
    try {
      ExtractResToFile("_", "mdb", *folder, "_.dll", wrap);
    } catch (const ResourceError& e) {
      message = e.what();
    }
    const std::string expected = kelmora_test::ExpectedError(c, file_);
    if (expected.empty()) {
      EXPECT_EQ(message, "");
      EXPECT_EQ(ReadFile(file_), Expected());
    } else {
      EXPECT_EQ(message, expected);
      EXPECT_EQ(ReadFile(file_), "previous");
    }
    EXPECT_EQ(ListDir(folder_), std::vector<std::string>{"_.dll"});  // no temporary stays
  }
}

TEST_F(ExtractResToFileTest, RefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  ASSERT_EQ(::chown(folder_.c_str(), 65534, 65534), 0);
  EXPECT_THROW(ExtractResToFile("_", "mdb", file_), ResourceError);
  EXPECT_EQ(ListDir(folder_), std::vector<std::string>{});
}

TEST_F(ExtractResToFileTest, RefusesPathsWithoutAFileName) {
  EXPECT_THROW(ExtractResToFile("_", "mdb", folder_ + "/"), ResourceError);
  EXPECT_THROW(ExtractResToFile("_", "mdb", folder_ + "/.."), ResourceError);
  EXPECT_THROW(ExtractResToFile("_", "mdb", "/_.dll"), ResourceError);  // "/" is not ours alone
}

// The head start's worker is the only other thread a test here runs; once it has ended, its
// copy is finished.
void AwaitHeadStart() {
  for (int i = 0; i < 10'000; ++i) {
    if (ListDir("/proc/self/task").size() == 1) return;
    ::usleep(1000);
  }
  ADD_FAILURE() << "the head start did not finish";
}

TEST_F(ExtractResToFileTest, HeadStartCopyIsTheOneNamed) {
  StartExtractResToFile("_", "MDB", file_);
  AwaitHeadStart();
  EXPECT_EQ(ListDir(folder_), std::vector<std::string>{});  // nothing visible before it is named
  {
    // Were the copy made again, it would now stop at the limit.
    kelmora_test::ScopedFileSizeLimit limit(4096);
    ExtractResToFile("_", "mdb", file_);
  }
  EXPECT_EQ(ReadFile(file_), Expected());
  EXPECT_EQ(ListDir(folder_), std::vector<std::string>{"_.dll"});
  // The copy is used once: the next call writes afresh.
  WriteFile(file_, "stale");
  ExtractResToFile("_", "mdb", file_);
  EXPECT_EQ(ReadFile(file_), Expected());
}

TEST_F(ExtractResToFileTest, HeadStartForAnotherFileOrFolderIsDropped) {
  struct Case {
    const char* label;
    std::function<void()> between;  // after the head start
    std::string started;            // the head start's file name
  };
  const std::string moved = dir_.path() + "/moved";
  const Case cases[] = {
      {"another file name", [] {}, folder_ + "/other.dll"},
      {"another resource", [] {}, ""},
      {"folder replaced by a new one",
       [&] {
         ASSERT_EQ(::rename(folder_.c_str(), moved.c_str()), 0);
         ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
       },
       file_},
      {"two head starts, the first dropped", [this] { StartExtractResToFile("_", "mdb", file_); },
       folder_ + "/first.dll"},
  };
  const std::vector<std::byte> other(100, std::byte{7});
  const platform::ModuleResource table[] = {{"MDB", "_", 2052, bytes_},
                                            {"MDB", "other", 2052, other}};
  platform::ScopedModuleResources scoped(table);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.started.empty()) {
      StartExtractResToFile("other", "mdb", file_);
    } else {
      StartExtractResToFile("_", "mdb", c.started);
    }
    c.between();
    ExtractResToFile("_", "mdb", file_);
    EXPECT_EQ(ReadFile(file_), Expected());
    EXPECT_EQ(ListDir(folder_), std::vector<std::string>{"_.dll"});
    if (std::filesystem::exists(moved)) {
      EXPECT_EQ(ListDir(moved), std::vector<std::string>{});
      std::filesystem::remove_all(moved);
    }
    std::filesystem::remove(file_);
  }
}

TEST_F(ExtractResToFileTest, UnusedHeadStartLeavesNothing) {
  StartExtractResToFile("_", "mdb", file_);
  StartExtractResToFile("missing", "mdb", file_);  // drops the first; finds nothing itself
  AwaitHeadStart();
  EXPECT_EQ(ListDir(folder_), std::vector<std::string>{});
  EXPECT_THROW(ExtractResToFile("missing", "mdb", file_), ResourceError);
  EXPECT_EQ(ListDir(folder_), std::vector<std::string>{});
}

}  // namespace
}  // namespace res
