// kelmora-lookup as a user meets it: the built program run with arguments, standard input and
// files, its standard output, standard error and exit status compared with what it must say.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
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

// Reads from `fd` until `want` bytes have come, the other end is closed or `limit` has passed:
// a wait that ends, so that a missing answer fails the test instead of hanging it.
std::string ReadFor(int fd, std::size_t want,
                    std::chrono::steady_clock::duration limit = std::chrono::seconds(30)) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (got.size() < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, want - got.size()));
    if (n <= 0) break;  // closed (a terminal's other side says so with EIO)
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// Starts the program on the given descriptors, with SIGPIPE as a program normally finds it.
pid_t Start(const std::vector<std::string>& args, int in, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> copies = {KELMORA_LOOKUP};
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

// The exit status of `pid`, waited for at most `limit`; a program still running then is ended
// and counts as a failure (-1).
int WaitFor(pid_t pid, std::chrono::steady_clock::duration limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A test writes to a program that may have gone: the write fails instead of ending the test.
class NoPipeSignal {
 public:
  NoPipeSignal() : previous_(std::signal(SIGPIPE, SIG_IGN)) {}
  ~NoPipeSignal() { std::signal(SIGPIPE, previous_); }

 private:
  void (*previous_)(int);
};

void WriteAllTo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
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

  // Runs the program in the test's folder; `out_path` replaces the standard output file, `env`
  // the environment when given.
  Outcome Run(const std::vector<std::string>& args, const std::string& input,
              const std::string& out_path = "", const std::vector<std::string>& env = {}) {
    std::vector<std::string> command = {KELMORA_LOOKUP};
    command.insert(command.end(), args.begin(), args.end());
    return RunCommand(command, input, out_path, env);
  }

  Outcome RunCommand(const std::vector<std::string>& command, const std::string& input,
                     const std::string& out_path = "", const std::vector<std::string>& env = {}) {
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
    std::vector<std::string> copies = command;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_copies = env;
    std::vector<char*> envp;
    for (std::string& e : env_copies) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = command[0];
    pid_t pid = 0;
    Outcome o;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(),
                                    env.empty() ? environ : envp.data());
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
    "input\tstatus\treason\tnumber\tcarrier\tcard_type\tprovince\tcity\tpostal_code\tarea_"
    "code\tkind\tname\tcountry_code\tcountry\textension\tsource\n";
constexpr char kAdded[] =
    "status\treason\tnumber\tcarrier\tcard_type\tprovince\tcity\tpostal_code\tarea_"
    "code\tkind\tname\tcountry_code\tcountry\textension\tsource\n";
// The answers for the numbers the cases use, after the input column.
constexpr char kBeijing[] =
    "found\t\t13800138000\t移动\tGSM\t北京\t北京\t100000\t010\tmobile\t\t\t\t\tdata\n";
constexpr char kUrumqi[] =
    "found\t\t13900001234\t移动\tGSM\t新疆\t乌鲁木齐\t830000\t0991\tmobile\t\t\t\t\tdata\n";
constexpr char kUnknown[] =
    "unknown\tprefix not in the data\t13447100000\t移动\t\t\t\t\t\tmobile\t\t\t\t\tdata\n";
constexpr char kPublicLine[] =
    "found\t\t12345\t\t\t\t\t\t\tpublic_service\t政务服务便民热线\t\t\t\tdata\n";
constexpr char kNotANumber[] =
    "invalid\tholds a character other than digits, spaces, hyphens, brackets and an extension "
    "mark\t\t\t\t\t\t\t\t\t\t\t\t\t\n";
constexpr char kNoDigits[] = "invalid\tno digits\t\t\t\t\t\t\t\t\t\t\t\t\t\n";
constexpr char kNotUtf8[] = "invalid\tnot valid UTF-8\t\t\t\t\t\t\t\t\t\t\t\t\t\n";
constexpr char kShort[] = "invalid\tfewer than 11 digits\t\t\t\t\t\t\t\t\t\t\t\t\t\n";
constexpr char kNoKind[] =
    "invalid\tno kind of number begins with these digits\t\t\t\t\t\t\t\t\t\t\t\t\t\n";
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
  std::vector<std::string> env = {};  // the program's environment, when given
};

// `text` in UTF-16 (ASCII and the BMP characters of the cases), with its byte order mark.
std::string Utf16(std::u16string_view text, bool big_endian) {
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

std::vector<CliCase> Cases() {
  return {
      {"numbers as arguments, written as people write them",
       {"13800138000", "+86 139-0000-1234", "0086 13900001234", "12345", "13447100000", "x"},
       "",
       {},
       S({kHeader, "13800138000\t", kBeijing, "+86 139-0000-1234\t", kUrumqi, "0086 13900001234\t",
          kUrumqi, "12345\t", kPublicLine, "13447100000\t", kUnknown, "x\t", kNotANumber}),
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
       {"--no-header", "--input", "csv"},
       "\"a\tb\\c\rd\"\n",
       {},
       S({"a\\tb\\\\c\\rd\t", kNotANumber}),
       "",
       0},
      {"old Mac line ends: a CR alone ends a record",
       {"--no-header"},
       "13800138000\r13900001234\r\r\n13447100000",
       {},
       S({"13800138000\t", kBeijing, "13900001234\t", kUrumqi, "\t", kNoDigits, "13447100000\t",
          kUnknown}),
       "",
       0},
      {"UTF-16 LE with its mark, as spreadsheets save \"Unicode text\": read as UTF-8",
       {"-f", "unicode.txt", "--input", "tsv", "--column", "电话"},
       "",
       {{"unicode.txt", Utf16(u"姓名\t电话\r\n王\t13800138000\r\n", false)}},
       S({"姓名\t电话\t", kAdded, "王\t13800138000\t", kBeijing}),
       "",
       0},
      {"UTF-16 BE with its mark, lines",
       {"--no-header"},
       Utf16(u"13900001234\n", true),
       {},
       S({"13900001234\t", kUrumqi}),
       "",
       0},
      {"a file of /proc (its size says 0) is read to its end",
       {"--no-header", "-f", "/proc/self/environ"},
       "",
       {},
       S({"N=\t", kNotANumber, "13800138000\t", kBeijing, "13900001234\t", kUrumqi,
          std::string("\0\t", 2), kNotANumber}),
       "",
       0,
       {"N=\n13800138000\n13900001234\n"}},
      {"CSV output: RFC 4180 quoting and CRLF",
       {"--format", "csv", "13800138000", "a,\"b\""},
       "",
       {},
       "input,status,reason,number,carrier,card_type,province,city,postal_code,area_code,kind,name,"
       "country_code,country,extension,source\r\n"
       "13800138000,found,,13800138000,移动,GSM,北京,北京,100000,010,mobile,,,,,data\r\n"
       "\"a,\"\"b\"\"\",invalid,\"holds a character other than digits, spaces, hyphens, "
       "brackets and an extension mark\",,,,,,,,,,,,,\r\n",
       "",
       0},
      {"JSON Lines: no header line; NUL and quote escaped; a byte that is no text an error",
       {"--format=jsonl"},
       std::string("13800138000\na\0\"\xff\n", 17),
       {},
       "{\"input\":\"13800138000\",\"status\":\"found\",\"reason\":\"\",\"number\":\"13800138000\","
       "\"carrier\":\"移动\",\"card_type\":\"GSM\",\"province\":\"北京\",\"city\":\"北京\","
       "\"postal_code\":\"100000\",\"area_code\":\"010\",\"kind\":\"mobile\",\"name\":\"\","
       "\"country_code\":\"\",\"country\":\"\",\"extension\":\"\",\"source\":\"data\"}\n"
       "{\"input\":\"a\\u0000\\\"\xEF\xBF\xBD\",\"status\":\"invalid\",\"reason\":\"holds a "
       "character other than digits, spaces, hyphens, brackets and an extension "
       "mark\",\"number\":\"\",\"carrier\":\"\",\"card_type\":\"\",\"province\":\"\",\"city\":"
       "\"\",\"postal_code\":\"\",\"area_code\":\"\",\"kind\":\"\",\"name\":\"\",\"country_code\":"
       "\"\",\"country\":\"\",\"extension\":\"\",\"source\":\"\"}\n",
       "kelmora-lookup: standard input:2: bytes that are text neither in UTF-8 nor in GB18030, "
       "written as U+FFFD\n",
       1},
      {"TSV output keeps NUL; output is UTF-8 even where the input had no text",
       {"--no-header"},
       std::string("\0\xc3(\n", 4),
       {},
       S({std::string("\0\xEF\xBF\xBD(\t", 6), kNotANumber}),
       "kelmora-lookup: standard input:1: bytes that are text neither in UTF-8 nor in GB18030, "
       "written as U+FFFD\n",
       1},
      // GBK as Excel on a Chinese Windows saves CSV, written by Python's codecs:
      // "姓名,电话\r\n王伟,１３８００１３８０００\r\n".encode("gbk")
      {"GBK CSV without being told: column by its Chinese name, full-width digits, UTF-8 out",
       {"-f", "客户.csv", "--column", "电话", "--format", "csv"},
       "",
       {{"客户.csv",
         "\xd0\xd5\xc3\xfb,\xb5\xe7\xbb\xb0\r\n\xcd\xf5\xce\xb0,"
         "\xa3\xb1\xa3\xb3\xa3\xb8\xa3\xb0\xa3"
         "\xb0\xa3\xb1\xa3\xb3\xa3\xb8\xa3\xb0\xa3\xb0\xa3\xb0\r\n"}},
       "姓名,电话,status,reason,number,carrier,card_type,province,city,postal_code,area_code,kind,"
       "name,country_code,country,extension,source\r\n"
       "王伟,１３８００１３８０００,found,,13800138000,移动,GSM,北京,北京,100000,010,mobile,,,,"
       ",data\r\n",
       "",
       0},
      {"GBK by column number: the kept columns are UTF-8 too, never a mix",
       {"-f", "k.csv", "-c", "2", "--no-header"},
       "",
       {{"k.csv", "\xcd\xf5,13900001234\n"}},
       S({"王\t13900001234\t", kUrumqi}),
       "",
       0},
      {"--encoding gbk reads a file whose bytes are also UTF-8 as GBK",
       {"-f", "k.txt", "--encoding", "GBK", "--no-header"},
       "",
       {{"k.txt", "13800138000\xc3\xa9\n"}},  // "茅" in GBK, "é" in UTF-8
       S({"13800138000茅\t", kNotANumber}),
       "",
       0},
      {"--encoding utf-8: GBK is bytes that are no text, named with the file and line",
       {"-f", "k.txt", "--encoding=utf-8", "--no-header"},
       "",
       {{"k.txt", "13800138000\n\xcd\xf5\n"}},
       S({"13800138000\t", kBeijing, "\xEF\xBF\xBD\xEF\xBF\xBD\t", kNotANumber}),
       "kelmora-lookup: k.txt:2: bytes that are no UTF-8 text, written as U+FFFD\n",
       1},
      {"--encoding utf-16 without a byte order mark: little-endian",
       {"--encoding", "utf-16", "--no-header"},
       std::string("1\0003\0008\0000\0000\0001\0003\0008\0000\0000\0000\0\n\0", 24),
       {},
       S({"13800138000\t", kBeijing}),
       "",
       0},

      {"CSV with a named column: quoted fields and line breaks kept, short record padded",
       {"-f", "people.csv", "--column", "phone"},
       "",
       {{"people.csv",
         "\xEF\xBB\xBFname,phone\r\n\"Wang, A\",13800138000\r\n\"two\nlines\",\"139 0000 "
         "1234\"\r\nshort\r\n"}},
       S({"name\tphone\tstatus\treason\tnumber\tcarrier\tcard_type\tprovince\tcity\tpostal_"
          "code\tarea_code\tkind\tkelmora_name\tcountry_code\tcountry\textension\tsource\n",
          "Wang, A\t13800138000\t", kBeijing, "two\\nlines\t139 0000 1234\t", kUrumqi,
          "short\t\tinvalid\tno column phone\t\t\t\t\t\t\t\t\t\t\t\t\t\n"}),
       "",
       0},
      {"CSV in, CSV out: the other columns as they were",
       {"-f", "p.csv", "-c", "2", "--input-header", "--format", "csv"},
       "",
       {{"p.csv", "n,tel\n\"a \"\"b\"\"\",13447100000\n"}},
       "n,tel,status,reason,number,carrier,card_type,province,city,postal_code,area_code,kind,name,"
       "country_code,country,extension,source\r\n"
       "\"a \"\"b\"\"\",13447100000,unknown,prefix not in the "
       "data,13447100000,移动,,,,,,mobile,,,,,data\r\n",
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
      {"JSON Lines from CSV with a header: the input as an object by name, no key twice; the "
       "added name is kelmora_name, as in every format",
       {"-c", "phone", "--format", "jsonl"},
       "name,phone,name,\nWang,13800138000,W,x,more\nLi,1\n",
       {},
       S({"{\"input\":{\"name\":\"Wang\",\"phone\":\"13800138000\",\"name_2\":\"W\",\"column4\":"
          "\"x\",\"column5\":\"more\"},\"status\":\"found\",\"reason\":\"\",\"number\":"
          "\"13800138000\",\"carrier\":\"移动\",\"card_type\":\"GSM\",\"province\":\"北京\","
          "\"city\":"
          "\"北京\",\"postal_code\":\"100000\",\"area_code\":\"010\",\"kind\":\"mobile\","
          "\"kelmora_name\":\"\",\"country_code\":\"\",\"country\":\"\",\"extension\":\"\","
          "\"source\":\"data\"}\n",
          "{\"input\":{\"name\":\"Li\",\"phone\":\"1\",\"name_2\":\"\",\"column4\":\"\"},"
          "\"status\":\"invalid\",\"reason\":\"fewer than 11 "
          "digits\",\"number\":\"\",\"carrier\":\"\",\"card_type\":\"\",\"province\":\"\",\"city\":"
          "\"\","
          "\"postal_code\":\"\",\"area_code\":\"\",\"kind\":\"\",\"kelmora_name\":\"\","
          "\"country_code\":\"\",\"country\":\"\",\"extension\":\"\",\"source\":\"\"}\n"}),
       "kelmora-lookup: standard input:2: record has 5 fields, the first 4; the added columns "
       "follow all of them\n",
       0},
      {"JSON Lines from CSV: the fields as an array",
       {"-c", "1", "--format", "jsonl"},
       "13447100000,\"a,b\"\n",
       {},
       "{\"fields\":[\"13447100000\",\"a,b\"],\"status\":\"unknown\",\"reason\":\"prefix not in "
       "the data\",\"number\":\"13447100000\",\"carrier\":\"移动\",\"card_type\":\"\",\"province\":"
       "\"\",\"city\":\"\",\"postal_code\":\"\",\"area_code\":\"\",\"kind\":\"mobile\",\"name\":"
       "\"\",\"country_code\":\"\",\"country\":\"\",\"extension\":\"\",\"source\":\"data\"}\n",
       "",
       0},
      {"statistics on standard error: places of every kind, carriers of mobiles",
       {"--stats", "--no-header", "13800138000", "13900001234", "13800138001", "1", "13447100000",
        "010-12345678"},
       "",
       {},
       S({"13800138000\t", kBeijing, "13900001234\t", kUrumqi, "13800138001\t",
          "found\t\t13800138001\t移动\tGSM\t北京\t北京\t100000\t010\tmobile\t\t\t\t\tdata\n", "1\t",
          kShort, "13447100000\t", kUnknown, "010-12345678\t",
          "found\t\t01012345678\t\t\t北京\t北京\t100000\t010\tfixed_line\t\t\t\t\tdata\n"}),
       "records\t6\nfound\t4\ninvalid\t1\nunknown\t1\nkind\tmobile\t4\nkind\tfixed_line\t1\n"
       "carrier\t移动\t3\nprovince\t北京\t3\nprovince\t新疆\t1\ncity\t北京\t北京\t3\n"
       "city\t新疆\t乌鲁木齐\t1\n",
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
          "b\t13900001234\\nc,13447100000\\n\tinvalid\tquote never "
          "closed\t\t\t\t\t\t\t\t\t\t\t\t\t\n"}),
       "kelmora-lookup: open.csv:2: a quote opened here is never closed; the rest of the input "
       "is written as its last field\n",
       1},
      {"a quote left open in the header row",
       {"-f", "open.csv", "-c", "phone"},
       "",
       {{"open.csv", "name,\"phone\n13800138000\n"}},
       "",
       "kelmora-lookup: open.csv:1: the header row cannot be read: a quote opened here is never "
       "closed; this input is skipped\n",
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
      {"version and the data's date",
       {"-V"},
       "",
       {},
       "kelmora-lookup " KELMORA_VERSION
       "\ndata 2025-02-01 (mobile prefixes: phone2region data version 20250201, "
       "github.com/ALI1416/phone2region v2.4.0; numbering plan: libphonenumber 8.12.57)\n",
       "",
       0},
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
       S({"kelmora-lookup: --format must be tsv, csv, jsonl or xlsx, not 'xml'\n", kTry}),
       2},
      {"unknown encoding",
       {"--encoding", "latin1"},
       "",
       {},
       "",
       S({"kelmora-lookup: --encoding must be utf-8, gb18030 (or gbk) or utf-16, not 'latin1'\n",
          kTry}),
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
      {"--bom: a byte order mark before the CSV header, for Excel",
       {"--bom", "--format", "csv", "13800138000"},
       "",
       {},
       "\xEF\xBB\xBFinput,status,reason,number,carrier,card_type,province,city,postal_code,area_"
       "code,kind,name,country_code,country,extension,source\r\n"
       "13800138000,found,,13800138000,移动,GSM,北京,北京,100000,010,mobile,,,,,data\r\n",
       "",
       0},
      {"--bom without a header: the mark still comes first, once",
       {"--bom", "--no-header", "-f", "a.txt", "-f", "b.txt"},
       "",
       {{"a.txt", "13800138000\n"}, {"b.txt", "13900001234\n"}},
       S({"\xEF\xBB\xBF", "13800138000\t", kBeijing, "13900001234\t", kUrumqi}),
       "",
       0},
      {"--bom is for CSV and TSV",
       {"--bom", "--format", "jsonl"},
       "",
       {},
       "",
       S({"kelmora-lookup: --bom is for csv and tsv output; JSON Lines and xlsx have no byte "
          "order mark\n",
          kTry}),
       2},
      {"an input column named like an added one keeps its name; the added one is kelmora_name",
       {"-f", "crm.csv", "--column", "phone", "--format", "csv"},
       "",
       {{"crm.csv", "id,name,kelmora_name,phone\n7,Wang,x,12345\n"}},
       "id,name,kelmora_name,phone,status,reason,number,carrier,card_type,province,city,postal_"
       "code,area_code,kind,kelmora_kelmora_name,country_code,country,extension,source\r\n"
       "7,Wang,x,12345,found,,12345,,,,,,,public_service,政务服务便民热线,,,,data\r\n",
       "",
       0},
      {"--prefix before every added column, then the same rule",
       {"-f", "crm.tsv", "--column", "phone", "--prefix", "k_"},
       "",
       {{"crm.tsv", "k_city\tphone\n上海\t13800138000\n"}},
       S({"k_city\tphone\tk_status\tk_reason\tk_number\tk_carrier\tk_card_type\tk_province\t"
          "kelmora_k_city\tk_postal_code\tk_area_code\tk_kind\tk_name\tk_country_code\tk_"
          "country\tk_extension\tk_source\n",
          "上海\t13800138000\t", kBeijing}),
       "",
       0},
      {"JSON Lines keys take the prefix",
       {"--format", "jsonl", "--prefix", "k_", "13800138000"},
       "",
       {},
       "{\"input\":\"13800138000\",\"k_status\":\"found\",\"k_reason\":\"\",\"k_number\":"
       "\"13800138000\",\"k_carrier\":\"移动\",\"k_card_type\":\"GSM\",\"k_province\":"
       "\"北京\",\"k_city\":\"北京\",\"k_postal_code\":\"100000\",\"k_area_code\":\"010\","
       "\"k_kind\":\"mobile\",\"k_name\":\"\",\"k_country_code\":\"\",\"k_country\":\"\","
       "\"k_extension\":\"\",\"k_source\":\"data\"}\n",
       "",
       0},
      {"-o into a folder that is not there: an error naming it, nothing written",
       {"-o", "gone/out.tsv", "13800138000"},
       "",
       {},
       "",
       "kelmora-lookup: cannot create gone/out.tsv: No such file or directory\n",
       1},
      {"after --, everything is a number",
       {"--no-header", "--", "-5"},
       "",
       {},
       S({"-5\t", kNoKind}),
       "",
       0},
  };
}

TEST_F(CliTest, TableOfInputsAndOutputs) {
  for (const CliCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, bytes] : c.files) WriteAll(dir_ / name, bytes);
    const Outcome o = Run(c.args, c.input, "", c.env);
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
  const std::string want = S(
      {line, "\tinvalid\tmore than 24 digits\t\t\t\t\t\t\t\t\t\t\t\t\t\n13800138000\t", kBeijing});
  EXPECT_TRUE(o.out == want) << o.out.size() << " bytes, " << want.size() << " expected; ends "
                             << o.out.substr(o.out.size() > 200 ? o.out.size() - 200 : 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.exit, 0);
}

TEST_F(CliTest, RecordNotKeptKeepsItsPlaceAndItsReason) {
  // Not kept (too long, too many fields, a quote never closed over more than the limit): one
  // invalid record without its text, as wide as the header, the records around it unharmed.
  const std::string huge(5 << 20, 'x');
  const std::string wide(70000, ',');
  const std::string too_long =
      "invalid\trecord longer than 4194304 bytes\t\t\t\t\t\t\t\t\t\t\t\t\t\n";
  const std::string too_many = "invalid\tmore than 65536 fields\t\t\t\t\t\t\t\t\t\t\t\t\t\n";
  const std::string never_closed = "invalid\tquote never closed\t\t\t\t\t\t\t\t\t\t\t\t\t\n";
  const std::string warned_long =
      "kelmora-lookup: big.txt:2: record longer than 4194304 bytes; written as invalid without "
      "its text\n";
  const std::string three_columns = S({"column1\tcolumn2\tcolumn3\t", kAdded});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string file;
    std::string out;
    std::string err;
    int exit = 0;
  };
  const Case cases[] = {
      {"a line",
       {"-f", "big.txt"},
       "13447100000\n" + huge + "\n13800138000\n",
       S({kHeader, "13447100000\t", kUnknown, "\t", too_long, "13800138000\t", kBeijing}),
       warned_long},
      {"a CSV record after the header row",
       {"-f", "big.txt", "--input", "csv", "-c", "b"},
       "a,b\n1," + huge + "\n2,13800138000\n",
       S({"a\tb\t", kAdded, "\t\t", too_long, "2\t13800138000\t", kBeijing}),
       warned_long},
      {"the first record of a CSV without a header row: the next one names the columns",
       {"-f", "big.txt", "-c", "2"},
       huge + "\nx,13800138000,y\n",
       S({three_columns, "\t\t\t", too_long, "x\t13800138000\ty\t", kBeijing}),
       "kelmora-lookup: big.txt:1: record longer than 4194304 bytes; written as invalid without "
       "its text\n"},
      {"the same without a header line: the rows still line up",
       {"-f", "big.txt", "-c", "2", "--no-header"},
       huge + "\nx,13800138000,y\n",
       S({"\t\t\t", too_long, "x\t13800138000\ty\t", kBeijing}),
       "kelmora-lookup: big.txt:1: record longer than 4194304 bytes; written as invalid without "
       "its text\n"},
      {"too many fields is its own reason",
       {"-f", "big.txt", "-c", "2"},
       wide + "\nx,13800138000,y\n",
       S({three_columns, "\t\t\t", too_many, "x\t13800138000\ty\t", kBeijing}),
       "kelmora-lookup: big.txt:1: record has more than 65536 fields; written as invalid without "
       "its text\n"},
      {"nothing kept: the header has the added columns alone",
       {"-f", "big.txt", "-c", "2"},
       huge,
       S({kAdded, too_long}),
       "kelmora-lookup: big.txt:1: record longer than 4194304 bytes; written as invalid without "
       "its text\n"},
      {"a quote left open, more than the limit after it: an error with the quote's line",
       {"-f", "big.txt", "-c", "2"},
       "a,13800138000\nb,\"x\n" + huge + "\n13900001234\n",
       S({"column1\tcolumn2\t", kAdded, "a\t13800138000\t", kBeijing, "\t\t", never_closed}),
       "kelmora-lookup: big.txt:2: a quote opened here is never closed; the rest of the input, "
       "longer than 4194304 bytes, is written as one invalid record without its text\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(dir_ / "big.txt", c.file);
    const Outcome o = Run(c.args, "");
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.exit, c.exit);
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

TEST_F(CliTest, OutputThatCannotBeWrittenIsAnError) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"13800138000"}, {"--help"}, {"--version"}}) {
    SCOPED_TRACE(args[0]);
    const Outcome o = Run(args, "", "/dev/full");
    EXPECT_EQ(o.err, "kelmora-lookup: standard output: No space left on device\n");
    EXPECT_EQ(o.exit, 1);
  }
}

// Over a file-size limit the output stops with a word and status 1, as a full disk does, not
// by a signal that ends the program without one.
TEST_F(CliTest, FileSizeLimitIsAnError) {
  std::string numbers;
  std::string answers = kHeader;
  for (int i = 0; i < 100; ++i) {
    numbers += "13800138000\n";
    answers += S({"13800138000\t", kBeijing});
  }
  WriteAll(dir_ / "numbers.txt", numbers);
  // ulimit -f counts blocks of 512 bytes.
  const Outcome o = RunCommand(
      {"/bin/sh", "-c", "ulimit -f 1 && exec \"$0\" \"$@\"", KELMORA_LOOKUP, "-f", "numbers.txt"},
      "");
  EXPECT_EQ(o.err, "kelmora-lookup: standard output: File too large\n");
  EXPECT_EQ(o.exit, 1);
  EXPECT_EQ(o.out, answers.substr(0, 512));
}

// -o FILE gets what standard output would; a run whose output fails (here over a file-size
// limit) leaves FILE as it was instead of a part of the answers.
TEST_F(CliTest, OutputFileIsReplacedOnlyWhenWhole) {
  std::string numbers;
  std::string answers = kHeader;
  for (int i = 0; i < 100; ++i) {
    numbers += "13800138000\n";
    answers += S({"13800138000\t", kBeijing});
  }
  WriteAll(dir_ / "numbers.txt", numbers);
  WriteAll(dir_ / "out.tsv", "old\n");
  const Outcome failed = RunCommand({"/bin/sh", "-c", "ulimit -f 1 && exec \"$0\" \"$@\"",
                                     KELMORA_LOOKUP, "-f", "numbers.txt", "-o", "out.tsv"},
                                    "");
  EXPECT_NE(failed.err.find("File too large"), std::string::npos) << failed.err;
  EXPECT_EQ(failed.exit, 1);
  EXPECT_EQ(ReadAll(dir_ / "out.tsv"), "old\n");

  const Outcome written = Run({"-f", "numbers.txt", "--output=out.tsv"}, "");
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(written.err, "");
  EXPECT_EQ(written.exit, 0);
  EXPECT_EQ(ReadAll(dir_ / "out.tsv"), answers);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{".stderr", ".stdin", ".stdout", "numbers.txt", "out.tsv"}));
}

// A system that gives no thread (a process limit reached) still gets every answer, from the one
// thread there is, not an error or an abort.
TEST_F(CliTest, NoThreadToBeHadStillAnswersEveryRecord) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs the program as another user: needs root";
  std::string numbers;
  std::string answers = kHeader;
  for (int i = 0; i < 20000; ++i) {  // pieces enough to ask for threads
    numbers += "13800138000\n";
    answers += S({"13800138000\t", kBeijing});
  }
  // The limit counts the processes and threads of the user, the program being its only one.
  const Outcome o = RunCommand(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/bash", "-c",
       "ulimit -u 1 && exec \"$0\" \"$@\"", KELMORA_LOOKUP, "-j", "4"},
      numbers, "",
      // A sanitizer build's leak check needs a thread of its own at exit.
      {"ASAN_OPTIONS=detect_leaks=0", "PATH=/usr/bin:/bin"});
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.exit, 0);
  EXPECT_TRUE(o.out == answers) << o.out.size() << " bytes, " << answers.size() << " expected";
}

// Where the address space is capped, many threads cannot all have their stacks and pieces: the
// run goes on with fewer (down to the reader alone) and the output is that of one thread, not
// "not enough memory" after part of it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELMORA_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KELMORA_UNDER_SANITIZER 1
#endif
#endif

TEST_F(CliTest, ShortOfMemoryManyJobsGiveTheOutputOfOne) {
#ifdef KELMORA_UNDER_SANITIZER
  GTEST_SKIP() << "a sanitizer reserves more address space than the cap";
#endif
  std::string numbers;
  numbers.reserve(13 << 20);
  const char* const kinds[] = {"138", "139", "150", "186", "134", "199", "010-", "+86 177"};
  for (int i = 0; i < 1000000; ++i) {
    numbers += kinds[i % 8];
    numbers += std::to_string(10000000 + (i * 7919) % 90000000);
    numbers += '\n';
  }
  WriteAll(dir_ / "numbers.txt", numbers);
  const Outcome one = Run({"-j", "1", "-f", "numbers.txt"}, "");
  ASSERT_EQ(one.exit, 0) << one.err;
  ASSERT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 1000001);
  struct Case {
    const char* cap_kb;
    std::vector<std::string> jobs;
  };
  const Case cases[] = {
      {"120000", {"-j", "64"}},  // stacks for a few threads, pieces for fewer
      {"40000", {"-j", "64"}},   // down to the reader alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cap_kb) + " KB");
    std::vector<std::string> command = {
        "/bin/sh", "-c", std::string("ulimit -v ") + c.cap_kb + " && exec \"$0\" \"$@\"",
        KELMORA_LOOKUP};
    command.insert(command.end(), c.jobs.begin(), c.jobs.end());
    command.insert(command.end(), {"-f", "numbers.txt"});
    const Outcome o = RunCommand(command, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.exit, 0);
    EXPECT_TRUE(o.out == one.out) << o.out.size() << " bytes, " << one.out.size() << " expected";
  }
}

}  // namespace

namespace {

// A program that writes one number and waits for its answer gets it, from standard input that
// is a pipe: the answers to what has arrived go out as soon as nothing more is ready.
TEST_F(CliTest, AnswersComeAsTheNumbersDo) {
  struct Step {
    std::string write;
    std::string answer;  // what must come before the next number is written
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"lines, the header with the first answer",
       {},
       {{"13800138000\n", S({kHeader, "13800138000\t", kBeijing})},
        {"139", ""},
        {"00001234\r", S({"13900001234\t", kUrumqi})},  // answered before its LF comes
        {"\n13447100000\n", S({"13447100000\t", kUnknown})}}},
      {"CSV with a header row",
       {"-c", "phone", "--format", "csv"},
       {{"name,phone\r\n",
         "name,phone,status,reason,number,carrier,card_type,province,city,postal_code,"
         "area_code,kind,kelmora_name,country_code,country,extension,source\r\n"},
        {"Wang,13800138000\r\n",
         "Wang,13800138000,found,,13800138000,移动,GSM,北京,北京,100000,010,mobile,,,,,data\r\n"}}},
      {"JSON Lines",
       {"--format", "jsonl"},
       {{"13447100000\n",
         "{\"input\":\"13447100000\",\"status\":\"unknown\",\"reason\":\"prefix not in the "
         "data\",\"number\":\"13447100000\",\"carrier\":\"移动\",\"card_type\":\"\",\"province\":"
         "\"\",\"city\":\"\",\"postal_code\":\"\",\"area_code\":\"\",\"kind\":\"mobile\",\"name\":"
         "\"\","
         "\"country_code\":\"\",\"country\":\"\",\"extension\":\"\",\"source\":\"data\"}\n"}}},
  };
  const NoPipeSignal no_pipe_signal;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int in[2];
    int out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const int err =
        ::open((dir_ / ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = Start(c.args, in[0], out[1], err);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err);
    ASSERT_GT(pid, 0);
    for (const Step& step : c.steps) {
      WriteAllTo(in[1], step.write);
      EXPECT_EQ(ReadFor(out[0], step.answer.size()), step.answer) << "after " << step.write;
    }
    ::close(in[1]);
    EXPECT_EQ(ReadFor(out[0], SIZE_MAX), "");  // nothing more once the input ends
    ::close(out[0]);
    EXPECT_EQ(WaitFor(pid), 0);
    EXPECT_EQ(ReadAll(dir_ / ".stderr"), "");
  }
}

// Numbers typed at a terminal are answered line by line; Ctrl+D at the start of a line ends the
// input.
TEST_F(CliTest, AnswersLineByLineAtATerminal) {
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const int side = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(side, 0);
  termios typed{};
  ASSERT_EQ(::tcgetattr(side, &typed), 0);
  typed.c_lflag &= ~static_cast<tcflag_t>(ECHO);  // what is typed is not shown back
  ASSERT_EQ(::tcsetattr(side, TCSANOW, &typed), 0);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const int err =
      ::open((dir_ / ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const NoPipeSignal no_pipe_signal;
  const pid_t pid = Start({"--no-header"}, side, out[1], err);
  ::close(side);
  ::close(out[1]);
  ::close(err);
  ASSERT_GT(pid, 0);
  const std::string first = S({"13800138000\t", kBeijing});
  WriteAllTo(terminal, "13800138000\n");
  EXPECT_EQ(ReadFor(out[0], first.size()), first);
  const std::string second = S({"13900001234\t", kUrumqi});
  WriteAllTo(terminal, "13900001234\n");
  EXPECT_EQ(ReadFor(out[0], second.size()), second);
  WriteAllTo(terminal, "\x04");
  EXPECT_EQ(ReadFor(out[0], SIZE_MAX), "");
  EXPECT_EQ(WaitFor(pid), 0);
  ::close(out[0]);
  ::close(terminal);
  EXPECT_EQ(ReadAll(dir_ / ".stderr"), "");
}

// The progress line is for a person watching the error stream; when the records go to the same
// terminal, it would land among them. The input comes in three parts a second apart, so that a
// progress line is due (after a second, at every 16,384th record).
TEST_F(CliTest, ProgressOnlyWhereItCannotLandAmongTheRecords) {
  std::string part;
  for (int i = 0; i < 16384; ++i) part += "1\n";
  std::string records = kHeader;
  for (int i = 0; i < 3 * 16384; ++i) records += S({"1\t", kShort});
  const NoPipeSignal no_pipe_signal;
  for (const bool records_on_the_terminal : {true, false}) {
    SCOPED_TRACE(records_on_the_terminal ? "records and errors on one terminal"
                                         : "records to a file, errors on a terminal");
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const int side = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(side, 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(side, &raw), 0);
    ::cfmakeraw(&raw);  // the bytes as written, without "\n" turned into "\r\n"
    ASSERT_EQ(::tcsetattr(side, TCSANOW, &raw), 0);
    const int file =
        ::open((dir_ / ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    const pid_t pid = Start({}, in[0], records_on_the_terminal ? side : file, side);
    ::close(in[0]);
    ::close(side);
    ::close(file);
    ASSERT_GT(pid, 0);
    std::thread writer([&] {
      for (int i = 0; i < 3; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        WriteAllTo(in[1], part);
      }
      ::close(in[1]);
    });
    const std::string shown = ReadFor(terminal, SIZE_MAX, std::chrono::seconds(60));
    writer.join();
    ::close(terminal);
    EXPECT_EQ(WaitFor(pid), 0);
    if (records_on_the_terminal) {
      EXPECT_TRUE(shown == records)
          << shown.size() << " bytes, " << records.size() << " expected; progress text at "
          << shown.find("kelmora-lookup:");
    } else {
      EXPECT_TRUE(ReadAll(dir_ / ".stdout") == records);
      EXPECT_NE(shown.find("\rkelmora-lookup: 32768 records (standard input)"), std::string::npos)
          << shown;
    }
  }
}

}  // namespace
