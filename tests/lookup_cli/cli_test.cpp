// kelmora-lookup as a user meets it: the built program run with arguments, standard input and
// files, its standard output, standard error and exit status compared with what it must say.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
  std::string out;
  std::string err;
  int exit = -1;
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kelmora-lookup-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program in the test's folder; `out_path` replaces the standard output file.
  Outcome Run(const std::vector<std::string>& args, const std::string& input,
              const std::string& out_path = "") {
    WriteAll(dir_ / ".stdin", input);
    const std::string out_file = out_path.empty() ? (dir_ / ".stdout").string() : out_path;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, (dir_ / ".stdin").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / ".stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    std::string program = KELMORA_LOOKUP;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    Outcome o;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << program;
      return o;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    o.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (out_path.empty()) o.out = ReadAll(dir_ / ".stdout");
    o.err = ReadAll(dir_ / ".stderr");
    return o;
  }

  fs::path dir_;
};

constexpr char kHeader[] =
    "input\tstatus\treason\tnumber\tcarrier\tcard_type\tprovince\tcity\tpostal_code\tarea_code\n";
constexpr char kAdded[] =
    "status\treason\tnumber\tcarrier\tcard_type\tprovince\tcity\tpostal_code\tarea_code\n";
// The answers for the numbers the cases use, after the input column.
constexpr char kBeijing[] = "found\t\t13800138000\t移动\tGSM\t北京\t北京\t100000\t010\n";
constexpr char kUrumqi[] = "found\t\t13900001234\t移动\tGSM\t新疆\t乌鲁木齐\t830000\t0991\n";
constexpr char kUnknown[] = "unknown\tprefix not in the data\t13447100000\t\t\t\t\t\t\n";
constexpr char kNotANumber[] =
    "invalid\tholds a character other than digits, spaces and hyphens\t\t\t\t\t\t\t\n";
constexpr char kNoDigits[] = "invalid\tno digits\t\t\t\t\t\t\t\n";
constexpr char kNotUtf8[] = "invalid\tnot valid UTF-8\t\t\t\t\t\t\t\n";
constexpr char kShort[] = "invalid\tfewer than 11 digits\t\t\t\t\t\t\t\n";
constexpr char kTry[] = "Try 'kelmora-lookup --help'.\n";

std::string S(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) s.append(p);
  return s;
}

struct CliCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;                                       // standard input
  std::vector<std::pair<std::string, std::string>> files;  // written into the folder first
  std::string out;
  std::string err;
  int exit;
};

std::vector<CliCase> Cases() {
  return {
      {"numbers as arguments, written as people write them",
       {"13800138000", "+86 139-0000-1234", "0086 13900001234", "12345", "13447100000", "x"},
       "",
       {},
       S({kHeader, "13800138000\t", kBeijing, "+86 139-0000-1234\t", kUrumqi, "0086 13900001234\t",
          kUrumqi, "12345\t", kShort, "13447100000\t", kUnknown, "x\t", kNotANumber}),
       "",
       0},
      {"no header", {"--no-header", "13800138000"}, "", {}, S({"13800138000\t", kBeijing}), "", 0},
      {"lines from standard input: CRLF, an empty line, no final line end",
       {},
       "13800138000\r\n\n13447100000",
       {},
       S({kHeader, "13800138000\t", kBeijing, "\t", kNoDigits, "13447100000\t", kUnknown}),
       "",
       0},
      {"lines from files and arguments, in the order given",
       {"-f", "a.txt", "13447100000", "--file=b.txt"},
       "",
       {{"a.txt", "13800138000\n"}, {"b.txt", "13900001234\n"}},
       S({kHeader, "13800138000\t", kBeijing, "13447100000\t", kUnknown, "13900001234\t", kUrumqi}),
       "",
       0},
      {"standard input named with -",
       {"-f", "a.txt", "-"},
       "13900001234\n",
       {{"a.txt", "13800138000\n"}},
       S({kHeader, "13800138000\t", kBeijing, "13900001234\t", kUrumqi}),
       "",
       0},
      {"TSV output escapes tab, backslash and CR",
       {"--no-header"},
       "a\tb\\c\rd\n",
       {},
       S({"a\\tb\\\\c\\rd\t", kNotANumber}),
       "",
       0},
      {"CSV output: RFC 4180 quoting and CRLF",
       {"--format", "csv", "13800138000", "a,\"b\""},
       "",
       {},
       "input,status,reason,number,carrier,card_type,province,city,postal_code,area_code\r\n"
       "13800138000,found,,13800138000,移动,GSM,北京,北京,100000,010\r\n"
       "\"a,\"\"b\"\"\",invalid,\"holds a character other than digits, spaces and "
       "hyphens\",,,,,,,\r\n",
       "",
       0},
      {"JSON Lines: no header line; NUL, quote and invalid UTF-8 escaped",
       {"--format=jsonl"},
       std::string("13800138000\na\0\"\xff\n", 17),
       {},
       "{\"input\":\"13800138000\",\"status\":\"found\",\"reason\":\"\",\"number\":\"13800138000\","
       "\"carrier\":\"移动\",\"card_type\":\"GSM\",\"province\":\"北京\",\"city\":\"北京\","
       "\"postal_code\":\"100000\",\"area_code\":\"010\"}\n"
       "{\"input\":\"a\\u0000\\\"\xEF\xBF\xBD\",\"status\":\"invalid\",\"reason\":\"holds a "
       "character other than digits, spaces and "
       "hyphens\",\"number\":\"\",\"carrier\":\"\",\"card_type\":\"\",\"province\":\"\",\"city\":"
       "\"\",\"postal_code\":\"\",\"area_code\":\"\"}\n",
       "",
       0},
      {"TSV output keeps NUL and invalid UTF-8 as they are",
       {"--no-header"},
       std::string("\0\xc3(\n", 4),
       {},
       S({std::string("\0\xc3(\t", 4), kNotANumber}),
       "",
       0},
      {"CSV with a named column: quoted fields and line breaks kept, short record padded",
       {"-f", "people.csv", "--column", "phone"},
       "",
       {{"people.csv",
         "\xEF\xBB\xBFname,phone\r\n\"Wang, A\",13800138000\r\n\"two\nlines\",\"139 0000 "
         "1234\"\r\nshort\r\n"}},
       S({"name\tphone\t", kAdded, "Wang, A\t13800138000\t", kBeijing,
          "two\\nlines\t139 0000 1234\t", kUrumqi,
          "short\t\tinvalid\tno column phone\t\t\t\t\t\t\t\n"}),
       "",
       0},
      {"CSV in, CSV out: the other columns as they were",
       {"-f", "p.csv", "-c", "2", "--input-header", "--format", "csv"},
       "",
       {{"p.csv", "n,tel\n\"a \"\"b\"\"\",13447100000\n"}},
       "n,tel,status,reason,number,carrier,card_type,province,city,postal_code,area_code\r\n"
       "\"a \"\"b\"\"\",13447100000,unknown,prefix not in the data,13447100000,,,,,,\r\n",
       "",
       0},
      {"CSV by column number without a header row",
       {"-c", "2"},
       "x,13800138000,y\n",
       {},
       S({"column1\tcolumn2\tcolumn3\t", kAdded, "x\t13800138000\ty\t", kBeijing}),
       "",
       0},
      {"TSV file by its name: escapes read back",
       {"-f", "list.tsv", "--column", "tel"},
       "",
       {{"list.tsv", "who\ttel\na\\tb\t13900001234\n"}},
       S({"who\ttel\t", kAdded, "a\\tb\t13900001234\t", kUrumqi}),
       "",
       0},
      {"TSV from standard input with --input",
       {"--input", "tsv", "--no-header"},
       "13800138000\tx\n",
       {},
       S({"13800138000\tx\t", kBeijing}),
       "",
       0},
      {"JSON Lines from CSV: the fields as an array",
       {"-c", "1", "--format", "jsonl"},
       "13447100000,\"a,b\"\n",
       {},
       "{\"fields\":[\"13447100000\",\"a,b\"],\"status\":\"unknown\",\"reason\":\"prefix not in "
       "the data\",\"number\":\"13447100000\",\"carrier\":\"\",\"card_type\":\"\",\"province\":"
       "\"\",\"city\":\"\",\"postal_code\":\"\",\"area_code\":\"\"}\n",
       "",
       0},
      {"statistics on standard error",
       {"--stats", "--no-header", "13800138000", "13900001234", "13800138001", "1", "13447100000"},
       "",
       {},
       S({"13800138000\t", kBeijing, "13900001234\t", kUrumqi, "13800138001\t",
          "found\t\t13800138001\t移动\tGSM\t北京\t北京\t100000\t010\n", "1\t", kShort,
          "13447100000\t", kUnknown}),
       "records\t5\nfound\t3\ninvalid\t1\nunknown\t1\ncarrier\t移动\t3\nprovince\t北京\t2\n"
       "province\t新疆\t1\n",
       0},
      {"missing column name: the file is skipped with its name and line",
       {"-f", "p.csv", "--column", "mobile"},
       "",
       {{"p.csv", "name,phone\nA,13800138000\n"}},
       "",
       "kelmora-lookup: p.csv:1: no column named \"mobile\"; the header has name, phone; this "
       "input is skipped\n",
       1},
      {"a missing file does not stop the others",
       {"-f", "gone.txt", "-f", "a.txt"},
       "",
       {{"a.txt", "13800138000\n"}},
       S({kHeader, "13800138000\t", kBeijing}),
       "kelmora-lookup: gone.txt: cannot open: No such file or directory\n",
       1},
      {"a file name in Chinese, and standard input named as a file",
       {"--no-header", "-f", "号码 列表.txt", "-f", "/dev/stdin"},
       "13900001234\n",
       {{"号码 列表.txt", "13800138000\n"}},
       S({"13800138000\t", kBeijing, "13900001234\t", kUrumqi}),
       "",
       0},
      {"a folder is not an input",
       {"-f", "."},
       "",
       {},
       "",
       "kelmora-lookup: .: cannot read: is a folder\n",
       1},
      {"a quote left open: the rest of the file is one record, said with its line",
       {"-f", "open.csv", "-c", "2"},
       "",
       {{"open.csv", "a,13800138000\nb,\"13900001234\nc,13447100000\n"}},
       S({"column1\tcolumn2\t", kAdded, "a\t13800138000\t", kBeijing,
          "b\t13900001234\\nc,13447100000\\n\tinvalid\tquote never closed\t\t\t\t\t\t\t\n"}),
       "kelmora-lookup: open.csv:2: a quote opened in this record is never closed; the rest of "
       "the input is written as its last field\n",
       1},
      {"an empty file: the header alone, and a word on standard error",
       {"-f", "empty.txt"},
       "",
       {{"empty.txt", ""}},
       kHeader,
       "kelmora-lookup: empty.txt: empty, nothing to look up\n",
       0},
      {"an empty CSV with a named column",
       {"-f", "empty.csv", "-c", "phone"},
       "",
       {{"empty.csv", ""}},
       kAdded,
       "kelmora-lookup: empty.csv: empty, nothing to look up\n",
       0},
      {"help", {"--help"}, "", {}, "", "", 0},
      {"version", {"-V"}, "", {}, "kelmora-lookup " KELMORA_VERSION "\n", "", 0},
      {"unknown option",
       {"--colour"},
       "",
       {},
       "",
       S({"kelmora-lookup: unknown option '--colour'\n", kTry}),
       2},
      {"unknown output format",
       {"--format", "xml"},
       "",
       {},
       "",
       S({"kelmora-lookup: --format must be tsv, csv or jsonl, not 'xml'\n", kTry}),
       2},
      {"unknown input format",
       {"--input=xls"},
       "",
       {},
       "",
       S({"kelmora-lookup: --input must be lines, csv or tsv, not 'xls'\n", kTry}),
       2},
      {"column zero",
       {"-c", "0"},
       "",
       {},
       "",
       S({"kelmora-lookup: columns are counted from 1\n", kTry}),
       2},
      {"option without its value",
       {"--file"},
       "",
       {},
       "",
       S({"kelmora-lookup: --file needs a file name\n", kTry}),
       2},
      {"flag given a value",
       {"--stats=yes"},
       "",
       {},
       "",
       S({"kelmora-lookup: --stats takes no value\n", kTry}),
       2},
      {"numbers as arguments have no columns",
       {"-c", "2", "13800138000"},
       "",
       {},
       "",
       S({"kelmora-lookup: numbers given as arguments have no columns; use -f FILE with "
          "--column\n",
          kTry}),
       2},
      {"plain lines have no columns",
       {"--input", "lines", "-c", "2"},
       "",
       {},
       "",
       S({"kelmora-lookup: --column needs --input csv or tsv; a plain line has no columns\n",
          kTry}),
       2},
      {"standard input only once",
       {"-", "-f", "-"},
       "",
       {},
       "",
       S({"kelmora-lookup: standard input (-) can be read only once\n", kTry}),
       2},
      {"after --, everything is a number",
       {"--no-header", "--", "-5"},
       "",
       {},
       S({"-5\t", kShort}),
       "",
       0},
  };
}

TEST_F(CliTest, TableOfInputsAndOutputs) {
  for (const CliCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, bytes] : c.files) WriteAll(dir_ / name, bytes);
    const Outcome o = Run(c.args, c.input);
    if (std::string_view(c.name) == "help") {
      EXPECT_TRUE(o.out.starts_with("Usage: kelmora-lookup [OPTION]... [NUMBER]...\n")) << o.out;
      EXPECT_NE(o.out.find("--column"), std::string::npos);
    } else {
      EXPECT_EQ(o.out, c.out);
    }
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.exit, c.exit);
  }
}

TEST_F(CliTest, ManPageDescribesEveryOptionOfTheHelp) {
  const std::string man = ReadAll(KELMORA_LOOKUP_MAN);
  const Outcome help = Run({"--help"}, "");
  std::size_t options = 0;
  for (std::size_t at = help.out.find("--"); at != std::string::npos;
       at = help.out.find("--", at + 2)) {
    std::size_t end = at + 2;
    while (end < help.out.size() &&
           (std::isalnum(static_cast<unsigned char>(help.out[end])) || help.out[end] == '-')) {
      ++end;
    }
    std::string roff;  // the man page writes each hyphen as \-
    for (char c : help.out.substr(at, end - at)) roff += c == '-' ? "\\-" : std::string(1, c);
    EXPECT_NE(man.find(roff), std::string::npos) << help.out.substr(at, end - at);
    ++options;
  }
  EXPECT_GT(options, 0u);
}

TEST_F(CliTest, LineOfOneMegabyteIsOneInvalidRecord) {
  const std::string line(1 << 20, '7');
  const Outcome o = Run({"--no-header"}, line + "\n13800138000\n");
  // Compared without printing: a megabyte in a failure message helps no one.
  const std::string want =
      S({line, "\tinvalid\tmore than 11 digits\t\t\t\t\t\t\t\n13800138000\t", kBeijing});
  EXPECT_TRUE(o.out == want) << o.out.size() << " bytes, " << want.size() << " expected; ends "
                             << o.out.substr(o.out.size() > 200 ? o.out.size() - 200 : 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.exit, 0);
}

TEST_F(CliTest, RecordBeyondTheLimitKeepsItsPlace) {
  // Longer than the reader keeps: one invalid record without its text, its columns empty, the
  // records around it unharmed.
  const std::string huge(5 << 20, 'x');
  const std::string invalid = "invalid\trecord longer than 4194304 bytes\t\t\t\t\t\t\t\n";
  struct Case {
    std::vector<std::string> args;
    std::string file;
    std::string out;
  };
  const Case cases[] = {
      {{"-f", "big.txt"},
       "13447100000\n" + huge + "\n13800138000\n",
       S({kHeader, "13447100000\t", kUnknown, "\t", invalid, "13800138000\t", kBeijing})},
      {{"-f", "big.txt", "--input", "csv", "-c", "b"},
       "a,b\n1," + huge + "\n2,13800138000\n",
       S({"a\tb\t", kAdded, "\t\t", invalid, "2\t13800138000\t", kBeijing})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    WriteAll(dir_ / "big.txt", c.file);
    const Outcome o = Run(c.args, "");
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err,
              "kelmora-lookup: big.txt:2: record longer than 4194304 bytes; written as invalid "
              "without its text\n");
    EXPECT_EQ(o.exit, 0);
  }
}

// A named pipe is opened once: a reader that opened it only to look at it and then again would
// leave the writer facing no reader, and wait for a second writer that never comes.
TEST_F(CliTest, NamedPipeIsReadAsOneStream) {
  const fs::path pipe = dir_ / "numbers.pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::promise<void> finished;
  std::thread writer([&, done = finished.get_future()] {
    // A reader that went away shows as a failed write here, not as a signal to the test.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    auto program_running = [&] {
      return done.wait_for(std::chrono::milliseconds(10)) == std::future_status::timeout;
    };
    int fd = -1;  // opens once the program has the pipe open for reading
    while ((fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && program_running()) {
    }
    ASSERT_GE(fd, 0) << "the program never opened the pipe";
    const std::string text = "13800138000\n13900001234\n";
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    // Should the program be waiting for another writer, an empty one ends its wait.
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
      const int late = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (late >= 0) ::close(late);
    }
  });
  const Outcome o = Run({"--no-header", "-f", "numbers.pipe"}, "");
  finished.set_value();
  writer.join();
  EXPECT_EQ(o.out, S({"13800138000\t", kBeijing, "13900001234\t", kUrumqi}));
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.exit, 0);
}

TEST_F(CliTest, FullOutputIsAnError) {
  const Outcome o = Run({"13800138000"}, "", "/dev/full");
  EXPECT_EQ(o.err, "kelmora-lookup: standard output: No space left on device\n");
  EXPECT_EQ(o.exit, 1);
}

}  // namespace
