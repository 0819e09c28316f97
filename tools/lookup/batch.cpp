#include "tools/lookup/batch.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace lookup::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Warnings about single records stop after this many, so that a bad file cannot bury the
// terminal; the summary line still counts them all.
constexpr int kMaxRecordWarnings = 20;
// The clock is asked once per this many records.
constexpr std::uint64_t kProgressStride = 16384;
constexpr auto kProgressDelay = std::chrono::seconds(1);
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

// Records are answered in pieces of about this many records or input bytes: large enough that
// handing one to another thread costs nothing beside its answers, small enough that a few
// pieces per thread in flight stay in the caches and keep memory small.
constexpr std::size_t kPieceRecords = 4096;
constexpr std::size_t kPieceBytes = std::size_t{256} << 10;
// Input bytes sent to the threads and not yet written at most, whatever the number of threads
// and however long the records (each may be megabytes): memory stays bounded.
constexpr std::size_t kMostBytesInFlight = std::size_t{16} << 20;
// An answering thread fills its own output buffer of this size before the piece's text takes it;
// the reader's thread, which writes what it answers straight to the output, a larger one.
constexpr std::size_t kAnswerBufferBytes = std::size_t{64} << 10;
constexpr std::size_t kDirectBufferBytes = std::size_t{1} << 20;

int StatusIndex(Status status) {
  return status == Status::kFound ? 0 : status == Status::kInvalid ? 1 : 2;
}

// Records read and not yet answered, with copies of their texts (the reader's buffer moves on
// while another thread answers them); then their answer records, to be written in order.
struct Piece {
  struct Field {
    std::uint32_t begin;
    std::uint32_t size;
  };
  static constexpr std::uint32_t kNotLookedUp = UINT32_MAX;
  struct Entry {
    std::uint32_t first_field;
    std::uint32_t fields;
    std::uint32_t column;  // of the number, from 0; kNotLookedUp: reasons[reason] says why
    std::uint32_t reason;
  };

  std::string bytes;
  std::vector<Field> fields;
  std::vector<Entry> entries;
  std::vector<std::string> reasons;
  std::size_t pad_to = 0;
  std::string out;
  bool answered = false;  // set by the thread that answered it, under the pool's lock
  // Its thread ran out of memory: not answered, for the reader to answer itself.
  bool failed = false;

  bool Full() const { return entries.size() >= kPieceRecords || bytes.size() >= kPieceBytes; }
  void Clear() {
    bytes.clear();
    fields.clear();
    entries.clear();
    reasons.clear();
    out.clear();
    answered = false;
    failed = false;
  }
  std::string_view Text(const Field& f) const { return {bytes.data() + f.begin, f.size}; }
};

struct Counts {
  std::uint64_t records = 0;
  std::uint64_t by_status[3] = {};
  std::uint64_t corrected = 0;  // answers a corrections file made or changed
  std::uint64_t by_kind[static_cast<std::size_t>(Kind::kInternational) + 1] = {};
  std::map<std::string, std::uint64_t, std::less<>> by_carrier;
  std::map<std::string, std::uint64_t, std::less<>> by_province;
  // Keyed "province\tcity": a city is counted within its province.
  std::map<std::string, std::uint64_t, std::less<>> by_city;

  static void Count(std::map<std::string, std::uint64_t, std::less<>>& counts, std::string_view key,
                    std::uint64_t n = 1) {
    auto it = counts.find(key);
    if (it == counts.end()) it = counts.emplace(std::string(key), 0).first;
    it->second += n;
  }

  void Add(const Counts& other) {
    records += other.records;
    for (std::size_t i = 0; i < std::size(by_status); ++i) by_status[i] += other.by_status[i];
    corrected += other.corrected;
    for (std::size_t i = 0; i < std::size(by_kind); ++i) by_kind[i] += other.by_kind[i];
    for (const auto& [key, n] : other.by_carrier) Count(by_carrier, key, n);
    for (const auto& [key, n] : other.by_province) Count(by_province, key, n);
    for (const auto& [key, n] : other.by_city) Count(by_city, key, n);
  }
};

// Appends to the output of the piece being answered.
class PieceSink final : public ByteSink {
 public:
  platform::Status Write(std::string_view bytes) override {
    target->append(bytes);
    return platform::Status::Ok();
  }
  std::string* target = nullptr;
};

// Hands bytes to a function: the reader's thread writes what it answers itself straight on.
class ForwardSink final : public ByteSink {
 public:
  explicit ForwardSink(std::function<platform::Status(std::string_view)> write)
      : write_(std::move(write)) {}
  platform::Status Write(std::string_view bytes) override { return write_(bytes); }

 private:
  std::function<platform::Status(std::string_view)> write_;
};

// Looks the records of a piece up and writes their answer records into it, or into `out` when
// one is given: one answerer per thread, each with its own writer (whose remembered answers are
// its own) and its own counts.
class Answerer {
 public:
  // `names`: the added columns' names, settled before the first record is answered.
  Answerer(const Options& options, const Directory& directory, const AddedNames* names,
           ByteSink* out = nullptr)
      : directory_(directory),
        stats_(options.stats),
        writer_(out != nullptr ? *out : sink_, options.format, JsonInputOf(options),
                out != nullptr ? kDirectBufferBytes : kAnswerBufferBytes) {
    writer_.UseNames(names);
  }

  static RecordWriter::JsonInput JsonInputOf(const Options& options) {
    if (!options.delimited) return RecordWriter::JsonInput::kInput;
    return options.input_header ? RecordWriter::JsonInput::kObject
                                : RecordWriter::JsonInput::kFields;
  }

  // The header row's names, for JSON Lines' input object.
  void SetInputNames(std::span<const std::string_view> names) { writer_.SetInputNames(names); }

  // A piece that runs out of memory counts none of its records: it is answered again.
  void Answer(Piece& piece) {
    Counts before = counts_;
    try {
      AnswerPiece(piece);
    } catch (const std::bad_alloc&) {
      counts_ = std::move(before);
      piece.out.clear();
      sink_.target = nullptr;
      throw;
    }
  }

  void AnswerPiece(Piece& piece) {
    sink_.target = &piece.out;
    const std::size_t n = piece.entries.size();
    for (std::size_t i = 0; i < n; ++i) {
      const Piece::Entry& entry = piece.entries[i];
      // The next number's table load overlaps this record's lookup and output.
      if (i + 1 < n) directory_.Prefetch(TextOf(piece, piece.entries[i + 1]));
      views_.clear();
      for (std::uint32_t f = 0; f < entry.fields; ++f) {
        views_.push_back(piece.Text(piece.fields[entry.first_field + f]));
      }
      AnswerOne(views_, entry.column,
                entry.column == Piece::kNotLookedUp ? piece.reasons[entry.reason] : "",
                piece.pad_to);
    }
    Flush();
    sink_.target = nullptr;
  }

  // One record: looks fields[column] up, or answers it invalid with `reason` (kNotLookedUp).
  void AnswerOne(std::span<const std::string_view> fields, std::uint32_t column,
                 std::string_view reason, std::size_t pad_to) {
    if (column == Piece::kNotLookedUp) {
      Write(fields, pad_to, Status::kInvalid, reason, lookup::Answer{});
    } else {
      const lookup::Answer answer = directory_.Find(fields[column]);
      Write(fields, pad_to, answer.status, answer.reason, answer);
    }
  }

  void Flush() { (void)writer_.Flush(); }  // a failing output has said so already

  const Counts& counts() const { return counts_; }

 private:
  static std::string_view TextOf(const Piece& piece, const Piece::Entry& entry) {
    if (entry.column == Piece::kNotLookedUp) return {};
    return piece.Text(piece.fields[entry.first_field + entry.column]);
  }

  void Write(std::span<const std::string_view> fields, std::size_t pad_to, Status status,
             std::string_view reason, const lookup::Answer& answer) {
    const AddedFields added = AnswerFields(status, reason, answer);
    // Every added text is the library's or a literal here, valid for the whole program.
    writer_.WriteRecord(fields, added, pad_to, /*lasting=*/true);
    ++counts_.records;
    ++counts_.by_status[StatusIndex(status)];
    ++counts_.by_kind[static_cast<std::size_t>(answer.kind)];
    counts_.corrected += answer.corrected ? 1 : 0;
    if (stats_ && status == Status::kFound) {
      if (answer.kind == Kind::kMobile) Counts::Count(counts_.by_carrier, added[3]);
      // Every answer with a place, whatever its kind: landlines, enterprise numbers behind an
      // area code and mobiles alike.
      if (!added[5].empty()) {
        Counts::Count(counts_.by_province, added[5]);
        city_key_.assign(added[5]).append("\t").append(added[6]);
        Counts::Count(counts_.by_city, city_key_);
      }
    }
  }

  const Directory& directory_;
  const bool stats_;
  PieceSink sink_;
  RecordWriter writer_;
  std::vector<std::string_view> views_;
  std::string city_key_;
  Counts counts_;
};

// Threads that answer pieces while the reader reads on. A system that gives fewer threads or
// less memory than asked (a process limit, an address-space cap) gets the work done by what it
// gave: a thread that cannot be started or set up is not, and a thread that runs out of memory
// on a piece marks it failed, for the reader to answer, and stops. With none, the caller answers
// alone.
class Pool {
 public:
  Pool(int threads, const Options& options, const Directory& directory,
       std::span<const std::string_view> input_names, const AddedNames* names) {
    try {
      answerers_.reserve(static_cast<std::size_t>(threads));
      threads_.reserve(static_cast<std::size_t>(threads));
    } catch (const std::bad_alloc&) {
      return;
    }
    for (int i = 0; i < threads; ++i) {
      try {
        answerers_.push_back(std::make_unique<Answerer>(options, directory, names));
        answerers_.back()->SetInputNames(input_names);
        threads_.emplace_back([this, a = answerers_.back().get()] { Work(*a); });
        const std::lock_guard lock(mutex_);
        ++started_;
      } catch (const std::bad_alloc&) {
        break;
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() { Stop(); }

  // The threads finish the pieces they hold and end, giving back their stacks; the pieces that
  // wait are marked failed, for the reader to answer. Counts stay readable.
  void Stop() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
      for (Piece* waiting : queue_) waiting->failed = waiting->answered = true;
      queue_.clear();
    }
    work_.notify_all();
    done_.notify_all();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  void Submit(Piece& piece) {
    {
      const std::lock_guard lock(mutex_);
      queue_.push_back(&piece);
    }
    work_.notify_one();
  }

  bool Answered(const Piece& piece) {
    const std::lock_guard lock(mutex_);
    return piece.answered;
  }

  // Until the piece is answered or has failed.
  void Wait(const Piece& piece) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return piece.answered; });
    if (failure_) std::rethrow_exception(failure_);
  }

  std::size_t threads() const { return threads_.size(); }
  // Threads that still take pieces.
  std::size_t working() {
    const std::lock_guard lock(mutex_);
    return started_ - stopped_;
  }

  // REQUIRES: every piece submitted has been waited for.
  void AddCounts(Counts& counts) const {
    for (const std::unique_ptr<Answerer>& answerer : answerers_) counts.Add(answerer->counts());
  }

 private:
  void Work(Answerer& answerer) {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      Piece* piece = queue_.front();
      queue_.pop_front();
      lock.unlock();
      std::exception_ptr failure;
      bool out_of_memory = false;
      try {
        answerer.Answer(*piece);
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      if (failure && !failure_) failure_ = failure;
      piece->failed = out_of_memory;
      piece->answered = true;
      done_.notify_all();
      if (out_of_memory) {
        // The last thread to leave hands what waits back to the reader.
        if (++stopped_ == started_) {
          for (Piece* waiting : queue_) waiting->failed = waiting->answered = true;
          queue_.clear();
        }
        return;
      }
    }
  }

  std::vector<std::unique_ptr<Answerer>> answerers_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Piece*> queue_;
  bool stop_ = false;
  std::size_t started_ = 0;
  std::size_t stopped_ = 0;  // threads that ran out of memory and left
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;  // last: started when all above is ready
};

class Run {
 public:
  Run(const Options& options, const Directory& directory, Console& console)
      : options_(options),
        directory_(directory),
        console_(console),
        jobs_(options.jobs > 0 ? options.jobs : DefaultJobs()),
        out_([this](std::string_view bytes) {
          Put(bytes);
          return out_status_;
        }),
        answerer_(options, directory, &names_, &out_),
        piece_(std::make_unique<Piece>()),
        pad_to_(options.delimited ? 0 : 1),  // a line too long to keep still fills "input"
        start_(console.now()) {}

  int Go() {
    // Answers wait in pieces only while more input is at hand: before a read that may wait,
    // they go out.
    if (console_.standard_input != nullptr) console_.standard_input->OnWait([this] { HandOn(); });
    for (const Input& input : options_.inputs) {
      if (input.kind == Input::Kind::kArgument) {
        WriteHeaderOnce({});
        const std::string_view text = input.text;
        LookUp(std::span<const std::string_view>(&text, 1), 0);
      } else {
        ReadInput(input);
      }
      if (!Writing()) break;
    }
    // An input that was empty still gets its header; one that failed gets nothing, unless
    // records wait for it.
    if (exit_ == kExitOk || !held_.empty()) WriteHeaderOnce({});
    HandOn();
    if (!Writing()) {
      console_.out_ok = false;
      Error(console_.out_name.empty() ? out_status_.message()
                                      : console_.out_name + ": " + out_status_.message());
      return kExitInputError;
    }
    ClearProgress();
    if (warnings_ > kMaxRecordWarnings) {
      Error(std::to_string(warnings_ - kMaxRecordWarnings) + " more warnings not shown");
    }
    if (options_.stats) PrintStats();
    return exit_;
  }

 private:
  static int DefaultJobs() {
    const unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : static_cast<int>(std::min(processors, 64u));
  }

  void Error(std::string_view message) {
    ClearProgress();
    std::string line = "kelmora-lookup: ";
    line.append(message);
    line.push_back('\n');
    console_.err(line);
  }

  void Warn(std::string_view message) {
    if (++warnings_ <= kMaxRecordWarnings) Error(message);
  }

  std::string Where(std::uint64_t line) const { return name_ + ":" + std::to_string(line); }

  bool Writing() const { return out_status_.ok(); }

  // The header waits to go out with the first answers, in one write.
  void Put(std::string_view bytes) {
    if (!header_text_.empty()) {
      try {
        header_text_.append(bytes);
        bytes = header_text_;
      } catch (const std::bad_alloc&) {  // short of memory: in two writes
        if (Writing()) out_status_ = console_.out->Write(header_text_);
      }
    }
    if (Writing() && !bytes.empty()) out_status_ = console_.out->Write(bytes);
    header_text_.clear();
  }

  // Everything read so far is answered and written.
  void HandOn() {
    while (!in_flight_.empty()) WriteFront();
    if (!piece_->entries.empty()) {
      piece_->pad_to = pad_to_;
      answerer_.Answer(*piece_);
      piece_->Clear();
    }
    answerer_.Flush();
    Put({});
  }

  // The piece read first, once answered, to the output.
  void WriteFront() {
    std::unique_ptr<Piece> piece = std::move(in_flight_.front());
    in_flight_.pop_front();
    in_flight_bytes_ -= piece->bytes.size();
    pool_->Wait(*piece);
    if (piece->failed) {
      // Memory is short: the threads' stacks and buffers are given back before the piece is
      // answered here, straight to the output, in its place; the rest follows on this thread.
      pool_->Stop();
      jobs_ = 1;
      answerer_.Answer(*piece);
    } else {
      Put(piece->out);
    }
    piece->Clear();
    spare_.push_back(std::move(piece));
  }

  // A full piece goes to the answering threads while the next one is read; the output takes
  // the answered ones in order, and the reader waits when enough are ahead of it.
  void Send() {
    piece_->pad_to = pad_to_;
    if (!pool_) {
      try {
        const std::vector<std::string_view> names(input_names_.begin(), input_names_.end());
        pool_ = std::make_unique<Pool>(jobs_, options_, directory_, names, &names_);
      } catch (const std::bad_alloc&) {
      }
    }
    // No thread to be had, or none left: answered here, as with one job.
    if (!pool_ || pool_->working() == 0) {
      GoAlone();
      return;
    }
    std::unique_ptr<Piece> next;
    try {
      if (spare_.empty()) {
        next = std::make_unique<Piece>();
      } else {
        next = std::move(spare_.back());
        spare_.pop_back();
      }
      in_flight_.push_back(std::move(piece_));
    } catch (const std::bad_alloc&) {
      GoAlone();
      return;
    }
    try {
      pool_->Submit(*in_flight_.back());
    } catch (const std::bad_alloc&) {
      piece_ = std::move(in_flight_.back());
      in_flight_.pop_back();
      GoAlone();
      return;
    }
    in_flight_bytes_ += in_flight_.back()->bytes.size();
    piece_ = std::move(next);
    // As many pieces ahead as the threads that still work can use.
    const std::size_t most = 2 * pool_->working() + 1;
    while (!in_flight_.empty() &&
           (in_flight_.size() > most || in_flight_bytes_ > kMostBytesInFlight ||
            pool_->Answered(*in_flight_.front()))) {
      WriteFront();
    }
  }

  // Memory or threads ran short: what is read so far is answered and written, and the rest is
  // answered as it is read, on the reader's thread alone (which needs no piece).
  void GoAlone() {
    spare_.clear();
    HandOn();
    if (pool_) pool_->Stop();
    jobs_ = 1;
  }

  // Records taken so far, those held back for the header included.
  std::uint64_t Answered() const { return records_ + held_.size(); }

  // The header, once; then the records that waited for its width.
  void WriteHeaderOnce(std::span<const std::string_view> names) {
    if (header_done_) return;
    header_done_ = true;
    constexpr std::string_view kInputName = "input";
    if (!options_.delimited) names = std::span<const std::string_view>(&kInputName, 1);
    // Before any record is taken, so before any thread reads them.
    names_ = NameAddedColumns(names, options_.prefix);
    StringSink text;
    if (options_.bom) (void)text.Write("\xEF\xBB\xBF");
    if (options_.header) {
      RecordWriter header(text, options_.format, RecordWriter::JsonInput::kInput);
      header.UseNames(&names_);
      header.WriteHeader(names);
      (void)header.Flush();
    }
    header_text_ = text.text();
    for (const std::string& reason : held_) Take({}, Piece::kNotLookedUp, reason);
    held_.clear();
  }

  // Takes a record whose number is fields[column] to be looked up and written with its fields.
  void LookUp(std::span<const std::string_view> fields, std::size_t column) {
    Take(fields, static_cast<std::uint32_t>(column), {});
  }

  // A record that is not looked up: an invalid answer with `reason`.
  void WriteInvalid(std::span<const std::string_view> fields, std::string_view reason) {
    Take(fields, Piece::kNotLookedUp, reason);
  }

  void Take(std::span<const std::string_view> fields, std::uint32_t column,
            std::string_view reason) {
    if (jobs_ <= 1) {  // answered at once: nothing to hand over, nothing to copy
      answerer_.AnswerOne(fields, column, reason, pad_to_);
      ++records_;
      if (records_ % kProgressStride == 0) Progress();
      return;
    }
    Piece& piece = *piece_;
    const std::size_t fields_before = piece.fields.size();
    const std::size_t bytes_before = piece.bytes.size();
    const std::size_t reasons_before = piece.reasons.size();
    try {
      Piece::Entry entry{static_cast<std::uint32_t>(piece.fields.size()),
                         static_cast<std::uint32_t>(fields.size()), column, 0};
      for (std::string_view field : fields) {
        piece.fields.push_back({static_cast<std::uint32_t>(piece.bytes.size()),
                                static_cast<std::uint32_t>(field.size())});
        piece.bytes.append(field);
      }
      if (column == Piece::kNotLookedUp) {
        entry.reason = static_cast<std::uint32_t>(piece.reasons.size());
        piece.reasons.emplace_back(reason);
      }
      piece.entries.push_back(entry);
    } catch (const std::bad_alloc&) {
      // The record is taken again, whole, by the reader's thread.
      piece.fields.resize(fields_before);
      piece.bytes.resize(bytes_before);
      piece.reasons.resize(reasons_before);
      GoAlone();
      Take(fields, column, reason);
      return;
    }
    ++records_;
    if (records_ % kProgressStride == 0) Progress();
    if (piece.Full()) Send();
  }

  void ReadInput(const Input& input) {
    std::unique_ptr<ByteSource> file;
    ByteSource* source = console_.standard_input;
    std::uint64_t size = 0;
    if (input.kind == Input::Kind::kFile) {
      name_ = input.text;
      platform::Result<std::unique_ptr<ByteSource>> opened = console_.open(input.text);
      if (!opened.ok()) {
        Error(name_ + ": " + opened.status().message());
        exit_ = kExitInputError;
        return;
      }
      file = std::move(opened.value());
      source = file.get();
      source->OnWait([this] { HandOn(); });
      size = console_.file_size(input.text);
    } else {
      name_ = "standard input";
    }
    const InputFormat format = FormatOf(options_, input);
    RecordReader reader(*source, format, console_.max_record_bytes,
                        RecordReader::kDefaultBufferBytes, options_.encoding);
    reader_ = &reader;
    input_size_ = size;
    const std::uint64_t before = Answered();
    if (format == InputFormat::kLines) {
      ReadLines(reader);
    } else {
      ReadDelimited(reader);
    }
    reader_ = nullptr;
    if (!reader.status().ok()) {
      Error(Where(reader.line()) + ": read failed: " + reader.status().message());
      exit_ = kExitInputError;
    } else if (Answered() == before && input.kind == Input::Kind::kFile && !missing_column_) {
      Error(name_ + ": empty, nothing to look up");
    }
    missing_column_ = false;
  }

  void ReadLines(RecordReader& reader) {
    WriteHeaderOnce({});
    Record record;
    while (Writing() && reader.Next(record)) {
      if (record.bad_text) BadText(reader, record);
      if (record.too_long) {
        Skip(record);
        continue;
      }
      if (jobs_ <= 1) {
        // The next line's table load overlaps this line's lookup and output.
        std::string_view next = reader.buffered();
        if (!next.empty() && next[0] == '\n') next.remove_prefix(1);  // after a CR of a CRLF
        directory_.Prefetch(next);
      }
      LookUp(record.fields, 0);
    }
  }

  // Why a record was not kept, as its reason column says it.
  std::string SkipReason(const Record& record) const {
    if (record.unclosed_quote) return "quote never closed";
    if (record.too_many_fields) {
      return "more than " + std::to_string(RecordReader::kMaxFields) + " fields";
    }
    return "record longer than " + std::to_string(console_.max_record_bytes) + " bytes";
  }

  // A record with bytes that are no text in the input's encoding: an error that names it, while
  // the record goes on with U+FFFD in their place, so that the output stays UTF-8 and nothing
  // else is lost.
  void BadText(const RecordReader& reader, const Record& record) {
    exit_ = kExitInputError;
    const std::string name(reader.encoding_name());
    std::string message = Where(record.line) + ": ";
    if (options_.encoding != Encoding::kAuto || name == "UTF-16") {
      message += "bytes that are no " + name + " text, written as U+FFFD";
    } else if (name == "GB18030") {
      message += "bytes that are text neither in UTF-8 nor in GB18030, written as U+FFFD";
    } else {
      message +=
          "bytes that are no UTF-8 text, written as U+FFFD (the input began as UTF-8; "
          "--encoding names another)";
    }
    Warn(message);
  }

  void QuoteNeverClosed(const Record& record, std::string_view rest) {
    Error(Where(record.quote_line) + ": a quote opened here is never closed; " + std::string(rest));
    exit_ = kExitInputError;
  }

  // A record that was not kept: one invalid answer without its text, in its place. Before the
  // header is written its width is not known yet, so the answer waits for it.
  void Skip(const Record& record) {
    const std::string reason = SkipReason(record);
    if (record.unclosed_quote) {
      QuoteNeverClosed(record, "the rest of the input, longer than " +
                                   std::to_string(console_.max_record_bytes) +
                                   " bytes, is written as one invalid record without its text");
    } else {
      Warn(Where(record.line) + ": " + (record.too_many_fields ? "record has " : "") + reason +
           "; written as invalid without its text");
    }
    if (header_done_) {
      WriteInvalid({}, reason);
    } else {
      held_.push_back(reason);
    }
  }

  void ReadDelimited(RecordReader& reader) {
    Record record;
    std::size_t column = options_.column_index;  // from 1
    if (options_.input_header) {
      if (!reader.Next(record)) return;
      if (record.bad_text) BadText(reader, record);
      if (!record.too_long && !record.unclosed_quote && !options_.column_name.empty()) {
        const auto it = std::find(record.fields.begin(), record.fields.end(),
                                  std::string_view(options_.column_name));
        column = static_cast<std::size_t>(it - record.fields.begin()) + 1;
      }
      if (record.too_long || record.unclosed_quote || column > record.fields.size()) {
        MissingColumn(record);
        return;
      }
      if (!header_done_) {
        pad_to_ = record.fields.size();
        input_names_.assign(record.fields.begin(), record.fields.end());
        answerer_.SetInputNames(record.fields);
      }
      WriteHeaderOnce(record.fields);
    }
    std::uint64_t wide_warned = 0;
    while (Writing() && reader.Next(record)) {
      if (record.bad_text) BadText(reader, record);
      if (record.too_long) {
        Skip(record);
        continue;
      }
      if (!header_done_) {
        // No header row: the first record tells how many columns to name.
        std::vector<std::string> names;
        for (std::size_t i = 1; i <= record.fields.size(); ++i) {
          names.push_back("column" + std::to_string(i));
        }
        const std::vector<std::string_view> views(names.begin(), names.end());
        pad_to_ = views.size();
        WriteHeaderOnce(views);
      }
      if (record.fields.size() > pad_to_ && wide_warned++ == 0) {
        Warn(Where(record.line) + ": record has " + std::to_string(record.fields.size()) +
             " fields, the first " + std::to_string(pad_to_) +
             "; the added columns follow all of them");
      }
      if (record.unclosed_quote) {
        QuoteNeverClosed(record, "the rest of the input is written as its last field");
        WriteInvalid(record.fields, SkipReason(record));
        continue;
      }
      if (column > record.fields.size()) {
        WriteInvalid(record.fields, options_.column_name.empty()
                                        ? "no column " + std::to_string(column)
                                        : "no column " + options_.column_name);
        continue;
      }
      LookUp(record.fields, column - 1);
    }
  }

  void MissingColumn(const Record& header) {
    missing_column_ = true;
    exit_ = kExitInputError;
    std::string message = Where(header.line) + ": ";
    if (header.unclosed_quote) {
      message = Where(header.quote_line) +
                ": the header row cannot be read: a quote opened here "
                "is never closed";
    } else if (header.too_long) {
      message += "the header row cannot be read: " + SkipReason(header);
    } else if (!options_.column_name.empty()) {
      message += "no column named \"" + options_.column_name + "\"; the header has ";
      std::string list;
      for (std::string_view name : header.fields) {
        if (!list.empty()) list += ", ";
        if (list.size() > 200) {
          list += "...";
          break;
        }
        list.append(name);
      }
      message += list.empty() ? "no names" : list;
    } else {
      message += "no column " + std::to_string(options_.column_index) + "; the header has " +
                 std::to_string(header.fields.size());
    }
    Error(message + "; this input is skipped");
  }

  void Progress() {
    if (!options_.progress || !console_.err_is_terminal || console_.err_is_out) return;
    const Clock::time_point now = console_.now();
    if (now - start_ < kProgressDelay || now - last_progress_ < kProgressInterval) return;
    last_progress_ = now;
    std::string line = "\rkelmora-lookup: " + std::to_string(records_) + " records";
    if (reader_ != nullptr) {
      line += " (" + name_;
      if (input_size_ > 0) {
        const std::uint64_t done = std::min(reader_->bytes_consumed(), input_size_);
        line += ", " + std::to_string(done * 100 / input_size_) + " %";
      }
      line += ")";
    }
    // Longer than the line before it, so that no tail of that one stays on screen.
    const std::size_t width = line.size() - 1;  // without the CR
    if (width < progress_width_) line.append(progress_width_ - width, ' ');
    progress_width_ = std::max(progress_width_, width);
    console_.err(line);
  }

  void ClearProgress() {
    if (progress_width_ == 0) return;
    std::string blank = "\r";
    blank.append(progress_width_, ' ');
    blank.push_back('\r');
    progress_width_ = 0;
    console_.err(blank);
  }

  static void PrintCounts(std::string& out, std::string_view what,
                          const std::map<std::string, std::uint64_t, std::less<>>& counts) {
    std::vector<std::pair<std::string_view, std::uint64_t>> rows(counts.begin(), counts.end());
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [key, n] : rows) {
      out.append(what).append("\t").append(key).append("\t").append(std::to_string(n)) += '\n';
    }
  }

  // REQUIRES: everything taken is answered (HandOn).
  void PrintStats() {
    Counts counts = answerer_.counts();
    if (pool_) pool_->AddCounts(counts);
    std::string out = "records\t" + std::to_string(counts.records) + "\n";
    for (Status s : {Status::kFound, Status::kInvalid, Status::kUnknown}) {
      out.append(StatusName(s)).append("\t");
      out += std::to_string(counts.by_status[StatusIndex(s)]) + "\n";
    }
    if (directory_.corrections() != nullptr) {
      out += "corrected\t" + std::to_string(counts.corrected) + "\n";
    }
    for (std::size_t k = 1; k < std::size(counts.by_kind); ++k) {
      if (counts.by_kind[k] == 0) continue;
      out.append("kind\t").append(KindName(static_cast<Kind>(k))).append("\t");
      out += std::to_string(counts.by_kind[k]) + "\n";
    }
    PrintCounts(out, "carrier", counts.by_carrier);
    PrintCounts(out, "province", counts.by_province);
    PrintCounts(out, "city", counts.by_city);
    console_.err(out);
  }

  const Options& options_;
  const Directory& directory_;
  Console& console_;
  int jobs_;  // 1 from the start, or once threads or memory for pieces ran short
  platform::Status out_status_;
  std::string header_text_;
  AddedNames names_;  // of the added columns, from the first header
  int exit_ = kExitOk;
  bool header_done_ = false;

  // Records are answered here (each as it is read with one job; pieces cut short by a read that
  // may wait) or by the pool, started with the first full piece: a run over a few numbers starts
  // no thread.
  ForwardSink out_;
  Answerer answerer_;
  std::unique_ptr<Piece> piece_;                  // being filled
  std::deque<std::unique_ptr<Piece>> in_flight_;  // sent, in input order
  std::size_t in_flight_bytes_ = 0;               // their input
  std::vector<std::unique_ptr<Piece>> spare_;     // written, to be filled again
  std::unique_ptr<Pool> pool_;                    // after the pieces: stopped first

  std::size_t pad_to_;
  std::vector<std::string> input_names_;  // the first header row's
  std::string name_;
  // Reasons of records skipped before the header's width was known, in their order.
  std::vector<std::string> held_;
  bool missing_column_ = false;
  int warnings_ = 0;
  std::uint64_t records_ = 0;  // taken

  const Clock::time_point start_;
  Clock::time_point last_progress_{};
  std::size_t progress_width_ = 0;
  const RecordReader* reader_ = nullptr;
  std::uint64_t input_size_ = 0;
};

}  // namespace

AddedFields AnswerFields(Status status, std::string_view reason, const lookup::Answer& answer) {
  AddedFields added{};
  added[0] = StatusName(status);
  added[1] = reason;
  if (status == Status::kUnknown && added[1].empty()) added[1] = reason::kUnknownPrefix;
  if (status == Status::kFound || status == Status::kUnknown) added[2] = answer.number_text();
  if (status == Status::kFound) {
    added[4] = answer.card_type;
    added[5] = answer.province;
    added[6] = answer.city;
    added[7] = answer.postal_code;
    added[8] = answer.area_code;
  }
  // An unknown mobile still names the carrier its segment is allotted to.
  if (status != Status::kInvalid) added[3] = answer.corp;
  added[9] = KindName(answer.kind);
  added[10] = answer.name;
  added[11] = answer.country_code;
  added[12] = answer.country;
  added[13] = answer.extension_text();
  added[14] = status == Status::kInvalid ? "" : answer.corrected ? "correction" : "data";
  return added;
}

int RunBatch(const Options& options, const Directory& directory, Console& console) {
  const int status = Run(options, directory, console).Go();
  // The run that the hook handed answers to is gone.
  if (console.standard_input != nullptr) console.standard_input->OnWait(nullptr);
  return status;
}

}  // namespace lookup::cli
