// kelmora-encode-phone as the build runs it: a good table comes out enciphered in input order;
// bad input fails with a message naming the line and leaves no table behind, not even an
// older one half-replaced.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.h"
#include "crypto/Unit_DESCrypt.h"

namespace {

namespace fs = std::filesystem;

class EncodePhoneTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(KELMORA_BINARY_DIR) / "tests" / "data" /
           (std::string("encode_phone_") +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, std::string_view text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Exit status of the tool run with ARGS (paths in the test's folder); its error text in
  // *err.
  int RunWith(const std::vector<std::string>& args, std::string* err) {
#ifdef _WIN32
    const auto quoted = [](const fs::path& p) {
      return "\"" + fs::absolute(p).make_preferred().string() + "\"";
    };
    std::string command = quoted(KELMORA_ENCODE_PHONE);
    for (const std::string& arg : args) command += " " + quoted(dir_ / arg);
    // cmd.exe drops the line's first and last quote.
    command = "\"" + command + " 2> " + quoted(dir_ / "stderr.txt") + "\"";
#else
    std::string command = std::string("'") + KELMORA_ENCODE_PHONE + "'";
    for (const std::string& arg : args) command += " '" + (dir_ / arg).string() + "'";
    command += " 2> '" + (dir_ / "stderr.txt").string() + "'";
#endif
    const int status = std::system(command.c_str());
    *err = Read("stderr.txt");
    return status;
  }
  int Run(const std::string& in, const std::string& out, std::string* err) {
    return RunWith({in, out}, err);
  }

  fs::path dir_;
};

TEST_F(EncodePhoneTest, EnciphersEveryPrefixInOrder) {
  Write("in.csv", "prefix,AttrID\n1300000,821\n1380013,1\r\n1999999,2393\n");
  std::string err;
  ASSERT_EQ(Run("in.csv", "out.csv", &err), 0) << err;
  const auto mobile = [](std::string_view prefix) {
    return crypto::EncipherToHex(prefix, build_settings::kKeyText);
  };
  EXPECT_EQ(Read("out.csv"), "AttrID,Mobile\n821," + mobile("1300000") + "\n1," +
                                 mobile("1380013") + "\n2393," + mobile("1999999") + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "out.csv.tmp"));
}

TEST_F(EncodePhoneTest, RefusesBadInputAndKeepsTheOldTable) {
  struct Case {
    std::string_view name, input, message;
  };
  constexpr Case kCases[] = {
      {"empty file", "", "empty file"},
      {"header only", "prefix,AttrID\n", "no prefixes"},
      {"wrong header", "Mobile,AttrID\n1300000,1\n", ":1: header"},
      {"short prefix", "prefix,AttrID\n130000,1\n", ":2: prefix"},
      {"letters", "prefix,AttrID\n13000a0,1\n", ":2: prefix"},
      {"not a mobile prefix", "prefix,AttrID\n2300000,1\n", ":2: prefix"},
      {"zero id", "prefix,AttrID\n1300000,0\n", ":2: AttrID"},
      {"negative id", "prefix,AttrID\n1300000,-1\n", ":2: AttrID"},
      {"huge id", "prefix,AttrID\n1300000,12345678901\n", ":2: AttrID"},
      {"third field", "prefix,AttrID\n1300000,1,x\n", ":2: expected two fields"},
      {"one field", "prefix,AttrID\n1300000\n", ":2: expected two fields"},
      {"blank line", "prefix,AttrID\n1300000,1\n\n1300001,1\n", ":3: empty line"},
      {"repeated", "prefix,AttrID\n1300000,1\n1300000,1\n", ":3: prefix 1300000 is not above"},
      {"descending", "prefix,AttrID\n1300001,1\n1300000,1\n", ":3: prefix 1300000 is not above"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name));
    Write("in.csv", c.input);
    Write("out.csv", "old table\n");
    std::string err;
    EXPECT_NE(Run("in.csv", "out.csv", &err), 0);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(Read("out.csv"), "old table\n");
    EXPECT_FALSE(fs::exists(dir_ / "out.csv.tmp"));
  }
}

TEST_F(EncodePhoneTest, RefusesMissingInputAndUnwritableOutput) {
  std::string err;
  EXPECT_NE(Run("missing.csv", "out.csv", &err), 0);
  EXPECT_NE(err.find("missing.csv"), std::string::npos) << err;  // names the file it could not read
  EXPECT_FALSE(fs::exists(dir_ / "out.csv"));

  Write("in.csv", "prefix,AttrID\n1300000,1\n");
  EXPECT_NE(Run("in.csv", "no-such-dir/out.csv", &err), 0);
  EXPECT_NE(err.find("cannot create"), std::string::npos) << err;
}

// Whatever someone put at a name the tool might use for its temporary file is neither written
// through nor waited on: the table still arrives whole and the plant stays as it was. (A full
// disk and the other write failures are shown on the whole-file write itself.)
TEST_F(EncodePhoneTest, PlantAtTheTemporaryNameIsLeftAlone) {
  struct Plant {
    const char* name;
    void (*make)(const fs::path&);
    fs::file_type kind;
  };
  const Plant plants[] = {
      {"a file", [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "planted"; },
       fs::file_type::regular},
#ifndef _WIN32
      // Links need a privilege on Windows that a test does not have.
      {"link to a full device", [](const fs::path& p) { fs::create_symlink("/dev/full", p); },
       fs::file_type::symlink},
      {"link to a file of the user's",
       [](const fs::path& p) { fs::create_symlink(p.parent_path() / "mine.txt", p); },
       fs::file_type::symlink},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       fs::file_type::fifo},
#endif
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Write("in.csv", "prefix,AttrID\n1300000,1\n");
    Write("mine.txt", "keep me");
    plant.make(dir_ / "out.csv.tmp");
    std::string err;
    ASSERT_EQ(Run("in.csv", "out.csv", &err), 0) << err;
    EXPECT_EQ(
        Read("out.csv"),
        "AttrID,Mobile\n1," + crypto::EncipherToHex("1300000", build_settings::kKeyText) + "\n");
    EXPECT_EQ(Read("mine.txt"), "keep me");
    EXPECT_EQ(fs::symlink_status(dir_ / "out.csv.tmp").type(), plant.kind);
    if (plant.kind == fs::file_type::regular) {
      EXPECT_EQ(Read("out.csv.tmp"), "planted");
    }
  }
}

TEST_F(EncodePhoneTest, UsageWithoutTwoArguments) {
  std::string err;
  EXPECT_NE(RunWith({}, &err), 0);
  EXPECT_NE(err.find("usage"), std::string::npos) << err;
}

}  // namespace
