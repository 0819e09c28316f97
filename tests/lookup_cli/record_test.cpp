// The record reader and writer of kelmora-lookup in process: every way a record can be cut by
// the read buffer, every escape, and the progress line, which needs a terminal and a clock.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lookup/directory.h"
#include "platform/os.h"
#include "tools/lookup/batch.h"
#include "tools/lookup/options.h"
#include "tools/lookup/record_reader.h"
#include "tools/lookup/record_writer.h"

namespace lookup::cli {
namespace {

using Fields = std::vector<std::string>;

// A record as the test expects it: fields, or the marks of a record not kept, and the line.
struct Seen {
  Fields fields;
  std::uint64_t line;
  bool too_long = false;
  bool unclosed = false;
  bool too_many_fields = false;
  std::uint64_t quote_line = 0;  // where an unclosed quote opened
  bool bad_text = false;         // bytes that are no text, as U+FFFD
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
  *os << "line " << s.line << (s.too_long ? " too long" : "")
      << (s.too_many_fields ? " too many fields" : "") << (s.unclosed ? " unclosed" : "")
      << (s.bad_text ? " bad text" : "");
  if (s.quote_line != 0) *os << " quote at " << s.quote_line;
  *os << " [";
  for (const std::string& f : s.fields) *os << '"' << f << "\" ";
  *os << "]";
}

std::vector<Seen> ReadAll(std::string_view bytes, InputFormat format, std::size_t chunk,
                          std::size_t max_record = 64, std::size_t buffer = 16,
                          Encoding encoding = Encoding::kAuto) {
  MemorySource source(bytes, chunk);
  RecordReader reader(source, format, max_record, buffer, encoding);
  std::vector<Seen> seen;
  Record r;
  while (reader.Next(r)) {
    Seen s{Fields(r.fields.begin(), r.fields.end()),
           r.line,
           r.too_long,
           r.unclosed_quote,
           r.too_many_fields,
           r.quote_line,
           r.bad_text};
    seen.push_back(s);
  }
  EXPECT_TRUE(reader.status().ok());
  EXPECT_EQ(reader.bytes_consumed(), bytes.size());
  return seen;
}

struct ReaderCase {
  const char* name;
  InputFormat format;
  std::string bytes;
  std::vector<Seen> records;
  Encoding encoding = Encoding::kAuto;
};

std::string Repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out.append(text);
  return out;
}

const std::string k64(64, 'x');
const std::string k65(65, 'x');

std::vector<ReaderCase> ReaderCases() {
  using enum InputFormat;
  return {
      {"empty input has no records", kLines, "", {}},
      {"lines: LF, CRLF, a CR alone, an empty line, no final end",
       kLines,
       "a\r\n\nb\rc\nlast",
       {{{"a"}, 1}, {{""}, 2}, {{"b"}, 3}, {{"c"}, 4}, {{"last"}, 5}}},
      {"lines: old Mac line ends, empty lines among them",
       kLines,
       "a\r\rb\r\n\r",
       {{{"a"}, 1}, {{""}, 2}, {{"b"}, 3}, {{""}, 4}}},
      {"lines: a final CR is a line end's", kLines, "a\r", {{{"a"}, 1}}},
      {"lines: byte order mark dropped, only at the start",
       kLines,
       "\xEF\xBB\xBF"
       "a\n\xEF\xBB\xBF"
       "b\n",
       {{{"a"}, 1},
        {{"\xEF\xBB\xBF"
          "b"},
         2}}},
      {"lines: NUL kept; a byte that is no text in UTF-8 nor in GB18030 becomes U+FFFD",
       kLines,
       std::string("a\0\xff\nb\n", 6),
       {{{std::string("a\0\xEF\xBF\xBD", 5)}, 1, false, false, false, 0, true}, {{"b"}, 2}}},
      {"lines: at the limit kept, beyond it marked, the next line unharmed",
       kLines,
       k64 + "\r\n" + k65 + "\n" + k65 + "\r\nz",
       {{{k64}, 1}, {{}, 2, true}, {{}, 3, true}, {{"z"}, 4}}},
      {"csv: quotes, doubled quotes, separators and line breaks inside",
       kCsv,
       "a,\"b,c\",\"d\"\"e\"\r\n\"x\ny\",,\n",
       {{{"a", "b,c", "d\"e"}, 1}, {{"x\ny", "", ""}, 2}}},
      {"csv: the line after a multi-line record is counted",
       kCsv,
       "\"1\n2\n3\"\nnext\n",
       {{{"1\n2\n3"}, 1}, {{"next"}, 4}}},
      {"csv: a quote inside an unquoted field and text after a closing quote are kept",
       kCsv,
       "ab\"c,\"q\"r\n",
       {{{"ab\"c", "qr"}, 1}}},
      {"csv: empty lines are records", kCsv, "\n\r\n", {{{""}, 1}, {{""}, 2}}},
      {"csv: a lone CR ends a record outside quotes, is data inside them",
       kCsv,
       "a\rb,\"c\"\r\n\"d\"\rx\n",
       {{{"a"}, 1}, {{"b", "c"}, 2}, {{"d"}, 3}, {{"x"}, 4}}},
      {"csv: line breaks in quotes count as lines, whichever kind",
       kCsv,
       "\"1\r2\r\n3\n\r4\"\rnext\r",
       {{{"1\r2\r\n3\n\r4"}, 1}, {{"next"}, 6}}},
      {"csv: a quote left open takes the rest of the input",
       kCsv,
       "a\n\"b\nc,d\n",
       {{{"a"}, 1}, {{"b\nc,d\n"}, 2, false, true, false, 2}}},
      {"csv: the line where the open quote is, not where its record starts",
       kCsv,
       "\"a\nb\",\"c\nd",
       {{{"a\nb", "c\nd"}, 1, false, true, false, 2}}},
      {"csv: a quote left open over more than the limit",
       kCsv,
       "a\nb,\"" + k64 + "\n" + k64 + "\n",
       {{{"a"}, 1}, {{}, 2, true, true, false, 2}}},
      {"csv: no final line end", kCsv, "a,\"b\"", {{{"a", "b"}, 1}}},
      {"csv: beyond the limit, split over quoted line breaks",
       kCsv,
       "\"" + k64 + "\n" + k64 + "\",1\n2\n",
       {{{}, 1, true}, {{"2"}, 3}}},
      {"csv: too many fields is its own reason",
       kCsv,
       std::string(70000, ',') + "\nok\n",
       {{{}, 1, true, false, true}, {{"ok"}, 2}}},
      {"tsv: escapes undone, others kept, quotes plain",
       kTsv,
       "a\\tb\t\\\\\t\\n\\r\t\\x\t\"q\"\n",
       {{{"a\tb", "\\", "\n\r", "\\x", "\"q\""}, 1}}},
      {"tsv: a final backslash stays", kTsv, "a\\", {{{"a\\"}, 1}}},
      {"tsv: CR LF ends a record", kTsv, "a\tb\r\nc\n", {{{"a", "b"}, 1}, {{"c"}, 2}}},
      {"tsv: a CR alone ends a record", kTsv, "a\tb\rc\r", {{{"a", "b"}, 1}, {{"c"}, 2}}},
      {"lines: bytes that only begin like a byte order mark are text (GB18030 here)",
       kLines,
       "\xEF\xBB\n\xFF\n",
       {{{"锘"}, 1}, {{"\xEF\xBF\xBD"}, 2, false, false, false, 0, true}}},
      // GB18030 written by Python's codecs: '电话'.encode('gbk') and so on.
      {"csv: GBK without a mark is read as GB18030, header and fields alike",
       kCsv,
       "\xd0\xd5\xc3\xfb,\xb5\xe7\xbb\xb0\r\n\xcd\xf5,\xa3\xb1\xa3\xb3\xa3\xb8\r\n",
       {{{"姓名", "电话"}, 1}, {{"王", "１３８"}, 2}}},
      {"lines: GB18030's four-byte sequences, beyond GBK",
       kLines,
       "\x81\x30\x8b\x37\n\x94\x39\xfc\x36\n",
       {{{"ÿ"}, 1}, {{"😀"}, 2}}},
      {"lines: GB18030 lead bytes without their second (a line end, the end of input)",
       kLines,
       "\xb5\xe7\xb5\n\xb5",
       {{{"电\xEF\xBF\xBD"}, 1, false, false, false, 0, true},
        {{"\xEF\xBF\xBD"}, 2, false, false, false, 0, true}}},
      {"lines: UTF-8 first, then bytes that are not, within the first 4 KB: all of it GB18030",
       kLines,
       "\xc3\xa9\n\xb5\xe7\n",  // "é" in UTF-8, "电" in GBK
       {{{"茅"}, 1}, {{"电"}, 2}}},
      {"lines: UTF-8 decided, bytes that are no UTF-8 after the first 4 KB become U+FFFD", kLines,
       "中\n" + Repeat("1\n", 2100) + "\xb5\xe7\n",
       [] {
         std::vector<Seen> seen = {{{"中"}, 1}};
         for (std::uint64_t line = 2; line <= 2101; ++line) seen.push_back({{"1"}, line});
         seen.push_back({{"\xEF\xBF\xBD\xEF\xBF\xBD"}, 2102, false, false, false, 0, true});
         return seen;
       }()},
      {"lines: UTF-8 kept as it is", kLines, "中文\n１３８\n", {{{"中文"}, 1}, {{"１３８"}, 2}}},
      {"lines: --encoding utf-8: bytes that are no UTF-8 become U+FFFD, one each",
       kLines,
       "\xb5\xe7\n\xc0\xaf\xed\xa0\x80\n中\n",
       {{{"\xEF\xBF\xBD\xEF\xBF\xBD"}, 1, false, false, false, 0, true},
        {{"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
         2,
         false,
         false,
         false,
         0,
         true},
        {{"中"}, 3}},
       Encoding::kUtf8},
      {"lines: --encoding gb18030 reads bytes that are also UTF-8 as GB18030",
       kLines,
       "\xc3\xa9\xc3\xa9\n",  // "éé" in UTF-8
       {{{"茅茅"}, 1}},
       Encoding::kGb18030},
      {"lines: --encoding utf-16 without a mark is little-endian",
       kLines,
       std::string("1\0\n\0\x2D\x4E", 6),
       {{{"1"}, 1}, {{"中"}, 2}},
       Encoding::kUtf16},
      {"lines: --encoding utf-8 drops its mark and reads a UTF-16 one as no text",
       kLines,
       "\xEF\xBB\xBF"
       "a\n\xFF\xFE\n",
       {{{"a"}, 1}, {{"\xEF\xBF\xBD\xEF\xBF\xBD"}, 2, false, false, false, 0, true}},
       Encoding::kUtf8},
      {"lines: UTF-16 LE with its mark, as spreadsheets save \"Unicode text\"",
       kLines,
       std::string("\xFF\xFE"
                   "1\0"
                   "3\0\r\0\n\0\x2D\x4E\x87\x65\r\0\n\0",
                   18),
       {{{"13"}, 1}, {{"中文"}, 2}}},
      {"csv: UTF-16 BE with its mark; a pair of surrogates is one character",
       kCsv,
       std::string("\xFE\xFF\0a\0,\xD8\x3D\xDE\x00\0\n\0b", 14),
       {{{"a", "😀"}, 1}, {{"b"}, 2}}},
      {"lines: UTF-16 units that are no character become U+FFFD",
       kLines,
       // a low surrogate alone, a high one followed by a letter, a high one at the end, an
       // odd last byte
       std::string("\xFF\xFE\x00\xDCx\0\n\0\x00\xD8y\0\n\0\x00\xD8\n\0z", 19),
       {{{"\xEF\xBF\xBDx"}, 1, false, false, false, 0, true},
        {{"\xEF\xBF\xBDy"}, 2, false, false, false, 0, true},
        {{"\xEF\xBF\xBD"}, 3, false, false, false, 0, true},
        {{"\xEF\xBF\xBD"}, 4, false, false, false, 0, true}}},
      {"lines: a UTF-16 mark alone is an empty input", kLines, "\xFF\xFE", {}},
  };
}

// Whether the system converts GB18030's four-byte sequences: Linux and Windows do (code page
// 54936), wine 8 has only GBK (936).
bool HasFourByteGb18030() {
  auto converter = platform::os::OpenGb18030ToUtf8();
  if (!converter.ok()) return false;
  char out[8];
  const auto step = (*converter)->Convert("\x81\x30\x8b\x37", out);
  return step.read == 4 && std::string_view(out, step.written) == "ÿ";
}

TEST(RecordReaderTest, EveryCutOfTheInputGivesTheSameRecords) {
  const bool four_byte = HasFourByteGb18030();
  for (const ReaderCase& c : ReaderCases()) {
    SCOPED_TRACE(c.name);
    if (!four_byte && std::string_view(c.name).find("four-byte") != std::string_view::npos) {
      continue;
    }
    for (std::size_t chunk :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{1000000}}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      for (std::size_t buffer : {std::size_t{4}, std::size_t{16}, std::size_t{1} << 20}) {
        EXPECT_EQ(ReadAll(c.bytes, c.format, chunk, 64, buffer, c.encoding), c.records);
      }
    }
  }
}

class FailingSource final : public ByteSource {
 protected:
  platform::Result<std::size_t> ReadSome(char* data, std::size_t size) override {
    if (calls_++ == 0) {
      const std::string_view first = "a\nb\nc";
      const std::size_t n = std::min(size, first.size());
      std::copy_n(first.data(), n, data);
      return n;
    }
    return platform::Status::IOError("Input/output error");
  }

 private:
  int calls_ = 0;
};

TEST(RecordReaderTest, ReadErrorStopsWithItsLine) {
  FailingSource source;
  RecordReader reader(source, InputFormat::kLines);
  Record r;
  ASSERT_TRUE(reader.Next(r));
  ASSERT_TRUE(reader.Next(r));
  EXPECT_EQ(r.fields, std::vector<std::string_view>{"b"});
  EXPECT_FALSE(reader.Next(r));  // "c" is not known to be whole
  EXPECT_EQ(reader.status().message(), "Input/output error");
  EXPECT_EQ(reader.line(), 3u);
}

struct WriterCase {
  const char* name;
  OutputFormat format;
  RecordWriter::JsonInput json;
  std::vector<std::string_view> input;
  std::size_t pad_to;
  std::string written;
};

TEST(RecordWriterTest, FieldsAreEscapedForTheirFormat) {
  using enum OutputFormat;
  const AddedFields added = {"found", "",     "13800138000", "移动", "GSM",
                             "北京",  "北京", "100000",      "010",  "fixed_line",
                             "名",    "852",  "香港",        "8001", "data"};
  const std::string tsv_added =
      "found\t\t13800138000\t移动\tGSM\t北京\t北京\t100000\t010\tfixed_"
      "line\t名\t852\t香港\t8001\tdata\n";
  const std::string csv_added =
      "found,,13800138000,移动,GSM,北京,北京,100000,010,fixed_line,名,852,香港,8001,data\r\n";
  const std::string json_added =
      "\"status\":\"found\",\"reason\":\"\",\"number\":\"13800138000\",\"carrier\":\"移动\","
      "\"card_type\":\"GSM\",\"province\":\"北京\",\"city\":\"北京\",\"postal_code\":\"100000\","
      "\"area_code\":\"010\",\"kind\":\"fixed_line\",\"name\":\"名\",\"country_code\":\"852\","
      "\"country\":\"香港\",\"extension\":\"8001\",\"source\":\"data\"}\n";
  const std::vector<WriterCase> cases = {
      {"tsv plain", kTsv, {}, {"a", "b"}, 0, "a\tb\t" + tsv_added},
      {"tsv escapes", kTsv, {}, {"\t\n\r\\", "\","}, 0, "\\t\\n\\r\\\\\t\",\t" + tsv_added},
      {"tsv padded", kTsv, {}, {"a"}, 3, "a\t\t\t" + tsv_added},
      {"csv plain", kCsv, {}, {"a b", ""}, 0, "a b,," + csv_added},
      {"csv quoted",
       kCsv,
       {},
       {"a,b", "\"q\"", "l\nf", "c\rr"},
       0,
       "\"a,b\",\"\"\"q\"\"\",\"l\nf\",\"c\rr\"," + csv_added},
      {"json input",
       kJsonl,
       RecordWriter::JsonInput::kInput,
       {"a\"\\\x01\t"},
       0,
       "{\"input\":\"a\\\"\\\\\\u0001\\t\"," + json_added},
      {"json fields",
       kJsonl,
       RecordWriter::JsonInput::kFields,
       {"x", "y"},
       5,
       "{\"fields\":[\"x\",\"y\"]," + json_added},
      {"json keeps valid UTF-8, replaces the rest",
       kJsonl,
       RecordWriter::JsonInput::kInput,
       // valid 2/3/4-byte sequences; then a lone continuation, an overlong, a surrogate, a
       // truncated sequence and a byte beyond U+10FFFF
       {"é中😀|\x80|\xC0\xAF|\xED\xA0\x80|\xE4\xB8|\xF4\x90\x80\x80"},
       0,
       "{\"input\":\"é中😀|\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF"
       "\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"," +
           json_added},
  };
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t buffer : {std::size_t{64}, std::size_t{1} << 20}) {
      StringSink sink;
      RecordWriter writer(sink, c.format, c.json, buffer);
      writer.WriteRecord(c.input, added, c.pad_to);
      ASSERT_TRUE(writer.Flush().ok());
      EXPECT_EQ(sink.text(), c.written);
    }
  }
}

TEST(RecordWriterTest, RememberedAnswersWriteTheSameBytes) {
  // Answers that come back again (and many that fight for the same remembered slot) must
  // write exactly what writing them afresh does.
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    for (int i = 0; i < 5000; ++i)
      t.push_back("城市" + std::to_string(i) + (i % 7 == 0 ? "\t" : ""));
    return t;
  }();
  StringSink fresh_sink;
  StringSink remembered_sink;
  RecordWriter fresh(fresh_sink, OutputFormat::kTsv, RecordWriter::JsonInput::kInput, 4096);
  RecordWriter remembered(remembered_sink, OutputFormat::kTsv, RecordWriter::JsonInput::kInput,
                          4096);
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string_view input = "13800138000";
      AddedFields added{};
      if (i % 5 != 0) {
        added = {"found", "", "13800138000", "移动", "GSM", "北京", texts[i], "100000", "010"};
      }
      fresh.WriteRecord(std::span(&input, 1), added, 1);
      remembered.WriteRecord(std::span(&input, 1), added, 1, /*lasting=*/true);
    }
  }
  ASSERT_TRUE(fresh.Flush().ok());
  ASSERT_TRUE(remembered.Flush().ok());
  EXPECT_TRUE(remembered_sink.text() == fresh_sink.text());
  EXPECT_NE(fresh_sink.text().find("城市7\\t\t100000"), std::string::npos);
}

TEST(RecordWriterTest, HeaderNamesEscapedLikeFields) {
  StringSink sink;
  RecordWriter writer(sink, OutputFormat::kCsv, RecordWriter::JsonInput::kFields);
  const std::vector<std::string_view> names = {"a,b", "c"};
  writer.WriteHeader(names);
  ASSERT_TRUE(writer.Flush().ok());
  EXPECT_EQ(sink.text(),
            "\"a,b\",c,status,reason,number,carrier,card_type,province,city,postal_code,"
            "area_code,kind,name,country_code,country,extension,source\r\n");
}

// A batch over many lines from an in-memory standard input, its error stream kept.
struct Batch {
  std::string err;
  std::string out;
};

Batch RunOver(const std::string& input, bool terminal, std::vector<std::string_view> args,
              bool err_is_out = false) {
  platform::Result<Options> options = ParseOptions(args);
  EXPECT_TRUE(options.ok());
  MemorySource in(input);
  StringSink out;
  Batch b;
  Console console;
  console.standard_input = &in;
  console.out = &out;
  console.err = [&](std::string_view s) { b.err.append(s); };
  console.err_is_terminal = terminal;
  console.err_is_out = err_is_out;
  // Each look at the clock is a second later than the one before.
  auto t = std::chrono::steady_clock::time_point{};
  console.now = [&t] { return t += std::chrono::seconds(1); };
  EXPECT_EQ(RunBatch(*options, Directory::Embedded(), console), kExitOk);
  b.out = out.text();
  return b;
}

std::string ManyLines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "13800138000\n";
  return s;
}

TEST(ProgressTest, ShownOnATerminalAndClearedAtTheEnd) {
  const std::string input = ManyLines(40000);
  const Batch b = RunOver(input, true, {});
  const std::string first = "\rkelmora-lookup: 16384 records (standard input)";
  const std::string second = "\rkelmora-lookup: 32768 records (standard input)";
  const std::string clear = "\r" + std::string(first.size() - 1, ' ') + "\r";
  EXPECT_EQ(b.err, first + second + clear);
  EXPECT_EQ(b.out, RunOver(input, false, {}).out);  // the answers themselves are the same
}

TEST(ProgressTest, NotShownOffATerminalAmongTheRecordsOrWhenAskedNotTo) {
  const std::string input = ManyLines(40000);
  EXPECT_EQ(RunOver(input, false, {}).err, "");
  EXPECT_EQ(RunOver(input, true, {"--no-progress"}).err, "");
  EXPECT_EQ(RunOver(input, true, {}, /*err_is_out=*/true).err, "");
}

// A source that hands its input over in pieces, as a pipe does, and notes what had been written
// when each read began.
class PipeLikeSource final : public ByteSource {
 public:
  PipeLikeSource(std::vector<std::string> pieces, const StringSink& out, bool tells = false)
      : pieces_(std::move(pieces)), out_(out), tells_(tells) {}
  std::vector<std::string> seen;  // the output at each read

 protected:
  // A source that can tell says that the rest is at hand, as a pipe kept full does.
  bool Ready() override { return tells_; }
  platform::Result<std::size_t> ReadSome(char* data, std::size_t size) override {
    seen.push_back(out_.text());
    if (next_ == pieces_.size()) return std::size_t{0};
    const std::string& piece = pieces_[next_++];
    EXPECT_LE(piece.size(), size);
    std::copy(piece.begin(), piece.end(), data);
    return piece.size();
  }

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
  const StringSink& out_;
  bool tells_;
};

// Before a read that may wait (the one before found nothing more ready), what has been answered
// is written; a record cut by the pause waits for its end.
TEST(StreamingTest, AnswersAreWrittenBeforeAReadThatMayWait) {
  platform::Result<Options> options = ParseOptions({});
  ASSERT_TRUE(options.ok());
  StringSink out;
  PipeLikeSource in({"13800138000\n138", "00138000\n"}, out);
  Console console;
  console.standard_input = &in;
  console.out = &out;
  console.err = [](std::string_view) {};
  ASSERT_EQ(RunBatch(*options, Directory::Embedded(), console), kExitOk);
  const std::string header =
      "input\tstatus\treason\tnumber\tcarrier\tcard_type\tprovince\tcity\tpostal_code\tarea_"
      "code\tkind\tname\tcountry_code\tcountry\textension\tsource\n";
  const std::string answer =
      "13800138000\tfound\t\t13800138000\t移动\tGSM\t北京\t北京\t100000\t010\tmobile\t\t\t\t\tdata"
      "\n";
  EXPECT_EQ(in.seen, (std::vector<std::string>{"", header + answer, header + answer + answer}));

  // When the source tells that more is at hand, the answers wait for it and go out together.
  StringSink together;
  PipeLikeSource full({"13800138000\n138", "00138000\n"}, together, /*tells=*/true);
  console.standard_input = &full;
  console.out = &together;
  ASSERT_EQ(RunBatch(*options, Directory::Embedded(), console), kExitOk);
  EXPECT_EQ(full.seen, (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(together.text(), header + answer + answer);
}

// A sink that takes `room` bytes and then fails, as a full disk does.
class FullSink final : public ByteSink {
 public:
  explicit FullSink(std::size_t room) : room_(room) {}
  platform::Status Write(std::string_view bytes) override {
    const std::size_t n = std::min(bytes.size(), room_ - text_.size());
    text_.append(bytes.substr(0, n));
    if (n < bytes.size()) return platform::Status::IOError("No space left on device");
    return platform::Status::Ok();
  }
  const std::string& text() const { return text_; }

 private:
  std::size_t room_;
  std::string text_;
};

struct JobsRun {
  int exit = -1;
  std::string out;
  std::string err;
};

JobsRun RunWithJobs(const std::string& input, std::vector<std::string_view> args, int jobs,
                    ByteSink* sink = nullptr) {
  const std::string j = std::to_string(jobs);
  args.push_back("--jobs");
  args.push_back(j);
  platform::Result<Options> options = ParseOptions(args);
  EXPECT_TRUE(options.ok()) << options.status().message();
  // All at hand: a read that gives less than it was asked for would hand the answers on, and
  // pieces would not fill.
  MemorySource in(input);
  StringSink out;
  JobsRun r;
  Console console;
  console.standard_input = &in;
  console.out = sink != nullptr ? sink : &out;
  console.err = [&](std::string_view s) { r.err.append(s); };
  console.max_record_bytes = 64;
  r.exit = RunBatch(*options, Directory::Embedded(), console);
  r.out = out.text();
  return r;
}

// Records of every sort, each answered on its own: a mobile, one with separators, an unknown
// prefix, a landline, a service number, one abroad, garbage, an empty line, a line over the
// limit of 64 bytes, bytes that are no text (an error, the record kept with U+FFFD).
const std::vector<std::string>& SampleLines() {
  static const std::vector<std::string> lines = {"13800138000",
                                                 "+86 139-0000-1234",
                                                 "13447100000",
                                                 "0755-12345678",
                                                 "95588",
                                                 "+852 2123 4567",
                                                 "tel:1234",
                                                 "",
                                                 std::string(100, '7'),
                                                 "1\xff\xfe",
                                                 "010 1234 5678-8001",
                                                 "18912345678\r",
                                                 "10086",
                                                 "400-123-4567"};
  return lines;
}

// Many records cut into pieces answered on several threads come out as if each had been answered
// alone, in the input's order, whatever the number of threads; so do the warnings and the counts.
TEST(JobsTest, ManyRecordsOnAnyNumberOfThreadsAnswerAsEachAlone) {
  const std::vector<std::string>& samples = SampleLines();
  std::vector<std::string> alone;
  for (const std::string& line : samples) {
    alone.push_back(RunWithJobs(line + "\n", {"--no-header"}, 1).out);
  }
  std::string input;
  std::string expected = RunWithJobs("", {}, 1).out;  // the header
  constexpr int kRecords = 30000;                     // several pieces of every size
  for (int i = 0; i < kRecords; ++i) {
    const std::size_t k = (static_cast<std::size_t>(i) * 7919) % samples.size();
    input += samples[k] + "\n";
    expected += alone[k];
  }
  const JobsRun one = RunWithJobs(input, {"--stats"}, 1);
  EXPECT_EQ(one.exit, kExitInputError);
  EXPECT_EQ(one.out, expected);
  EXPECT_NE(one.err.find("records\t30000\n"), std::string::npos) << one.err;
  for (const int jobs : {2, 3, 8}) {
    SCOPED_TRACE(jobs);
    const JobsRun many = RunWithJobs(input, {"--stats"}, jobs);
    EXPECT_EQ(many.exit, kExitInputError);
    EXPECT_EQ(many.out, expected);
    EXPECT_EQ(many.err, one.err);  // warnings of the long lines, then the same counts
  }
}

// Columns, a header row, records without the column and each output format keep their rows.
TEST(JobsTest, DelimitedRecordsAndEveryFormatKeepTheirOrder) {
  struct Case {
    const char* name;
    std::vector<std::string_view> args;
  };
  const Case cases[] = {
      {"CSV by name", {"-c", "number"}},
      {"CSV by place, CSV out", {"-c", "2", "--input-header", "--format", "csv"}},
      {"JSON Lines", {"-c", "number", "--format", "jsonl"}},
  };
  std::string input = "id,number,note\n";
  for (int i = 0; i < 20000; ++i) {
    const std::string& sample = SampleLines()[static_cast<std::size_t>(i) % 8];
    input += std::to_string(i) + (i % 97 == 0 ? "\n" : "," + sample + ",\"a, b\"\n");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JobsRun one = RunWithJobs(input, c.args, 1);
    EXPECT_EQ(one.exit, kExitOk);
    EXPECT_NE(one.out.find("19999"), std::string::npos);
    for (const int jobs : {2, 5}) {
      const JobsRun many = RunWithJobs(input, c.args, jobs);
      EXPECT_EQ(many.exit, kExitOk);
      EXPECT_EQ(many.out, one.out);
      EXPECT_EQ(many.err, one.err);
    }
  }
}

// An output that fails part way stops the run with its error; what was written is the start of
// the answers, in order, on any number of threads.
TEST(JobsTest, OutputThatFailsPartWayKeepsWhatWasWrittenInOrder) {
  std::string input;
  for (int i = 0; i < 50000; ++i) input += SampleLines()[static_cast<std::size_t>(i) % 6] + "\n";
  const std::string whole = RunWithJobs(input, {}, 1).out;
  for (const int jobs : {1, 2, 4}) {
    for (const std::size_t room : {std::size_t{10}, whole.size() / 3, whole.size() - 1}) {
      SCOPED_TRACE(std::to_string(jobs) + " threads, room " + std::to_string(room));
      FullSink full(room);
      const JobsRun r = RunWithJobs(input, {}, jobs, &full);
      EXPECT_EQ(r.exit, kExitInputError);
      EXPECT_EQ(r.err, "kelmora-lookup: standard output: No space left on device\n");
      EXPECT_EQ(full.text(), whole.substr(0, room));
    }
  }
}

TEST(OptionsTest, JobsAndShortOptionsWithTheirValueAttached) {
  struct Case {
    std::vector<std::string_view> args;
    int jobs;                  // when read
    std::string_view message;  // otherwise
  };
  const Case cases[] = {
      {{}, 0, ""},
      {{"-j", "3"}, 3, ""},
      {{"-j4"}, 4, ""},
      {{"--jobs=256"}, 256, ""},
      {{"--jobs", "1"}, 1, ""},
      {{"-j0"}, 0, "-j needs a number of threads from 1 to 256, not '0'"},
      {{"--jobs=257"}, 0, "--jobs needs a number of threads from 1 to 256, not '257'"},
      {{"-j", "two"}, 0, "-j needs a number of threads from 1 to 256, not 'two'"},
      {{"-j", "-1"}, 0, "-j needs a number of threads from 1 to 256, not '-1'"},
      {{"-j"}, 0, "-j needs a number of threads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "none" : std::string(c.args[0]));
    const platform::Result<Options> o = ParseOptions(c.args);
    if (c.message.empty()) {
      ASSERT_TRUE(o.ok()) << o.status().message();
      EXPECT_EQ(o->jobs, c.jobs);
    } else {
      ASSERT_FALSE(o.ok());
      EXPECT_EQ(o.status().message(), c.message);
    }
  }
  // The same way for the other short options with a value; a word that only looks like one is
  // still a number.
  const std::vector<std::string_view> attached = {"-c3", "-fnumbers.csv"};
  const platform::Result<Options> o = ParseOptions(attached);
  ASSERT_TRUE(o.ok()) << o.status().message();
  EXPECT_EQ(o->column_index, 3u);
  ASSERT_EQ(o->inputs.size(), 1u);
  EXPECT_EQ(o->inputs[0].text, "numbers.csv");
  const std::vector<std::string_view> number = {"--", "-j4"};
  const platform::Result<Options> n = ParseOptions(number);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n->inputs[0].text, "-j4");
  EXPECT_EQ(n->jobs, 0);
}

}  // namespace
}  // namespace lookup::cli
