// The command-line tools given something other than a regular file where they read one: each
// ends at once with exit status 1 and one line that names the file and what it is, instead
// of waiting for a writer that never comes or aborting. And whatever else goes wrong inside a
// tool ends the same way, never in an abort.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  bool hung = false;
  int exit_code = -1;  // -1: ended by a signal
  int signal = 0;
  std::string err;
};

// Runs PROGRAM with ARGS, stdin and stdout on /dev/null. A run that outlives the guard is a
// hang: it is killed and reported as such (the guard is far above any honest run).
Outcome RunTool(const std::string& program, const std::vector<std::string>& args,
                rlim_t address_space = RLIM_INFINITY) {
  int err_pipe[2];
  EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err_pipe[1], 2);
    if (address_space != RLIM_INFINITY) {
      const rlimit limit{address_space, address_space};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(err_pipe[1]);
  Outcome out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buffer[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      out.hung = true;
      ::kill(child, SIGKILL);
      break;
    }
    pollfd p{err_pipe[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(err_pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.err.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
  return out;
}

class ToolInputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tool_inputs_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "folder");
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    Write(
        "schema.json",
        R"({"tables": [{"name": "T", "csv": "t.csv", "columns": [{"name": "N", "type": "Long"}]}]})");
    Write("t.csv", "N\n1\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }

  fs::path dir_;
};

void ExpectOneLineError(const Outcome& out, const std::string& tool, const std::string& names) {
  ASSERT_FALSE(out.hung) << "the tool waited instead of refusing";
  EXPECT_EQ(out.signal, 0) << "ended by signal " << out.signal << ": " << out.err;
  EXPECT_EQ(out.exit_code, 1) << out.err;
  EXPECT_EQ(out.err.rfind(tool + ": ", 0), 0u) << out.err;
  EXPECT_TRUE(!out.err.empty() && out.err.find('\n') == out.err.size() - 1) << out.err;
  EXPECT_NE(out.err.find(names), std::string::npos) << out.err;
}

TEST_F(ToolInputsTest, NonRegularFilesAreRefusedAtOnce) {
  const std::string fifo = Path("fifo"), folder = Path("folder"), schema = Path("schema.json");
  const std::string out = Path("out.mdb");
  struct Case {
    const char* label;
    std::string program, tool;
    std::vector<std::string> args;
    std::string names;
  };
  const std::string kSql = "Select * from T";
  const Case cases[] = {
      {"jet-sql, FIFO", KELMORA_JET_SQL, "jet-sql", {fifo, kSql}, fifo + ": is a pipe"},
      {"jet-sql, folder", KELMORA_JET_SQL, "jet-sql", {folder, kSql}, folder + ": is a folder"},
      {"jet-sql, device",
       KELMORA_JET_SQL,
       "jet-sql",
       {"/dev/null", kSql},
       "/dev/null: is a character device"},
      {"mkdb, schema FIFO",
       KELMORA_MKDB,
       "kelmora-mkdb",
       {"--schema", fifo, "--out", out},
       fifo + ": is a pipe"},
      {"mkdb, schema folder",
       KELMORA_MKDB,
       "kelmora-mkdb",
       {"--schema", folder, "--out", out},
       folder + ": is a folder"},
      {"mkdb, CSV FIFO",
       KELMORA_MKDB,
       "kelmora-mkdb",
       {"--schema", schema, "--out", out, "--csv", "T=" + fifo},
       "--csv T=" + fifo + ": is a pipe"},
      {"mkdb, CSV folder",
       KELMORA_MKDB,
       "kelmora-mkdb",
       {"--schema", schema, "--out", out, "--csv", "T=" + folder},
       "--csv T=" + folder + ": is a folder"},
      {"mkdb, CSV device",
       KELMORA_MKDB,
       "kelmora-mkdb",
       {"--schema", schema, "--out", out, "--csv", "T=/dev/null"},
       "--csv T=/dev/null: is a character device"},
      {"mkdb, output FIFO",
       KELMORA_MKDB,
       "kelmora-mkdb",
       {"--schema", schema, "--out", fifo},
       "cannot write " + fifo + ": something other than a file stands there"},
      {"encode-phone, FIFO",
       KELMORA_ENCODE_PHONE,
       "kelmora-encode-phone",
       {fifo, out},
       fifo + ": is a pipe"},
      {"encode-phone, folder",
       KELMORA_ENCODE_PHONE,
       "kelmora-encode-phone",
       {folder, out},
       folder + ": is a folder"},
      {"encode-phone, device",
       KELMORA_ENCODE_PHONE,
       "kelmora-encode-phone",
       {"/dev/zero", out},
       "/dev/zero: is a character device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ExpectOneLineError(RunTool(c.program, c.args), c.tool, c.names);
    EXPECT_FALSE(fs::exists(out));
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define KELMORA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELMORA_UNDER_ASAN 1
#endif
#endif

// Memory running out while a 1 GiB CSV is read is one of the failures nobody checks for one
// by one: the last guard of the tool's main turns it into the one-line error.
TEST_F(ToolInputsTest, AnythingLeftEndsInOneLineNotAnAbort) {
#ifdef KELMORA_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
#else
  {
    std::ofstream csv(dir_ / "t.csv", std::ios::binary);
    csv << "N\n";
  }
  fs::resize_file(dir_ / "t.csv", std::uintmax_t{1} << 30);  // sparse: costs no disk
  const Outcome out = RunTool(
      KELMORA_MKDB, {"--schema", Path("schema.json"), "--out", Path("out.mdb")}, rlim_t{512} << 20);
  ExpectOneLineError(out, "kelmora-mkdb", "memory");
  EXPECT_FALSE(fs::exists(Path("out.mdb")));
#endif
}

}  // namespace
