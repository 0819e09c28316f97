// What kelmora-serve answers, apart from the connections: the routes, the query text, the
// answer records (the same bytes as `kelmora-lookup --format jsonl`), the lines of a streamed
// body, a JSON array of numbers, and the counters that /metrics shows.
//
// Nothing here blocks or touches a socket; server.cpp calls it from its network threads.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "lookup/directory.h"
#include "platform/status.h"
#include "tools/lookup/record_writer.h"

namespace simdjson::dom {
class parser;
}

namespace serve {

enum class Route : std::uint8_t { kLookup, kVersion, kHealth, kMetrics, kOpenApi, kOther };
inline constexpr std::size_t kRouteCount = 6;

// kOther for a path the service does not have.
Route RouteOf(std::string_view path);
// The path as /metrics labels it; "other" for kOther.
std::string_view RouteLabel(Route route);
// The methods a route takes, as an Allow header lists them.
std::string_view AllowedMethods(Route route);

// The `number` parameter of a query string, decoded as HTML forms and the URL classes of
// Java, Go, PHP and JavaScript encode it (%XX, and + for a space). InvalidArgument naming the
// problem when it is missing, given twice, badly escaped or not UTF-8.
platform::Result<std::string> NumberParameter(std::string_view query);

// Answers per status and kind, kept by a request and added to Metrics once.
struct NumberCounts {
  std::array<std::array<std::uint64_t, 11>, 3> by_status_kind{};
  bool any = false;
};

// Formats answers as JSON records, one a line: {"input": "...", "status": ..., ...}.
class AnswerFormatter {
 public:
  AnswerFormatter();
  AnswerFormatter(const AnswerFormatter&) = delete;
  AnswerFormatter& operator=(const AnswerFormatter&) = delete;

  // Appends the answer for `text` to `out`, ending in a line feed.
  void Answer(const lookup::Directory& directory, std::string_view text, std::string& out,
              NumberCounts& counts);
  // Appends an invalid answer that was never looked up (a line over the length limit).
  void Invalid(std::string_view input, std::string_view reason, std::string& out,
               NumberCounts& counts);

 private:
  class Sink final : public lookup::cli::ByteSink {
   public:
    platform::Status Write(std::string_view bytes) override {
      out->append(bytes);
      return platform::Status::Ok();
    }
    std::string* out = nullptr;
  };
  Sink sink_;
  lookup::cli::RecordWriter writer_;
};

// Splits a streamed body into lines as kelmora-lookup reads them: a line ends at LF, CR LF or
// a CR alone; a UTF-8 byte order mark at the very start is dropped; a last line without its
// end counts; a line longer than kMaxLineBytes is answered as invalid without its text, and
// only that much of it is ever held.
class LineSplitter {
 public:
  static constexpr std::size_t kMaxLineBytes = std::size_t{4} << 20;  // kelmora-lookup's too

  // Calls line(text, too_long) for each line that `bytes` completes, in order, until `line`
  // returns false; returns how many bytes of `bytes` were taken (all of them unless stopped).
  template <typename F>
  std::size_t Feed(std::string_view bytes, F&& line);
  // At the end of the body: the last line, if it had no line end.
  template <typename F>
  void Finish(F&& line);

 private:
  void Keep(std::string_view part);
  std::string_view StripMark(std::string_view text);

  std::string carry_;  // the start of a line that the bytes so far have not ended
  bool carrying_ = false;
  bool too_long_ = false;
  bool skip_lf_ = false;  // the last line ended at a CR: a LF right after belongs to it
  bool first_ = true;
};

// A JSON array of strings, read whole and checked before anything is answered, so that a bad
// item gets a 400 and never half an answer.
class JsonNumbers {
 public:
  JsonNumbers();
  ~JsonNumbers();
  JsonNumbers(const JsonNumbers&) = delete;
  JsonNumbers& operator=(const JsonNumbers&) = delete;

  // `body` must have kPadding writable bytes after its end. InvalidArgument with the message
  // for the client: not JSON, cut short, not UTF-8, not an array, item N not a string.
  platform::Status Parse(const char* body, std::size_t size);
  std::size_t size() const { return count_; }
  // Item i as text. REQUIRES: a successful Parse, i < size(), items asked for in order.
  std::string_view Next();
  // Drops what the last Parse held; memory beyond a small document's goes back.
  void Reset();

  static const std::size_t kPadding;

 private:
  std::unique_ptr<simdjson::dom::parser> parser_;
  std::size_t count_ = 0;
  std::size_t capacity_used_ = 0;
  struct Cursor;
  std::unique_ptr<Cursor> cursor_;
};

// Counters shared by every thread. Updated with relaxed atomics: each is exact on its own, and
// a scrape sees each one at some moment during the scrape.
class Metrics {
 public:
  Metrics();
  void Request(Route route, unsigned status, double seconds);
  void Numbers(const NumberCounts& counts);
  void ConnectionOpened() { connections_.fetch_add(1, std::memory_order_relaxed); }
  void ConnectionClosed() { connections_.fetch_sub(1, std::memory_order_relaxed); }
  void ConnectionRefused() { refused_.fetch_add(1, std::memory_order_relaxed); }
  void ReloadResult(bool ok) {
    (ok ? reloads_ : failed_reloads_).fetch_add(1, std::memory_order_relaxed);
  }
  long connections() const { return connections_.load(std::memory_order_relaxed); }
  // Prometheus text format 0.0.4.
  std::string Render() const;

  // Upper bounds of the latency histogram, in seconds.
  static constexpr std::array<double, 14> kBuckets = {
      0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 5};

 private:
  static constexpr unsigned kFirstStatus = 100;
  static constexpr unsigned kStatusSlots = 500;
  std::array<std::array<std::atomic<std::uint64_t>, kStatusSlots>, kRouteCount> requests_;
  std::array<std::array<std::atomic<std::uint64_t>, 11>, 3> numbers_;
  std::array<std::atomic<std::uint64_t>, kBuckets.size() + 1> latency_;
  std::atomic<std::uint64_t> latency_micros_{0};
  std::atomic<long> connections_{0};
  std::atomic<std::uint64_t> refused_{0};
  std::atomic<std::uint64_t> reloads_{0};
  std::atomic<std::uint64_t> failed_reloads_{0};
};

// {"error": "..."} and a line feed.
std::string ErrorBody(std::string_view message);

// The OpenAPI description, compiled in from openapi.json.
std::string_view OpenApiDocument();

// --- templates ---

template <typename F>
std::size_t LineSplitter::Feed(std::string_view bytes, F&& line) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (skip_lf_) {
      skip_lf_ = false;
      if (bytes[i] == '\n') {
        ++i;
        continue;
      }
    }
    const std::size_t rest = bytes.size() - i;
    const char* at = bytes.data() + i;
    const void* lf = std::memchr(at, '\n', rest);
    // A CR counts only before the next LF, so each search stays within one line.
    const std::size_t span =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - at) : rest;
    const void* cr = std::memchr(at, '\r', span);
    const char* end = cr ? static_cast<const char*>(cr) : static_cast<const char*>(lf);
    if (end == nullptr) {
      Keep(bytes.substr(i));
      return bytes.size();
    }
    if (*end == '\r') skip_lf_ = true;
    std::string_view text(at, static_cast<std::size_t>(end - at));
    i += text.size() + 1;
    if (carrying_ || text.size() > kMaxLineBytes) {
      Keep(text);
      text = carry_;
    }
    const bool too_long = too_long_;
    text = StripMark(text);
    const bool go = line(too_long ? std::string_view() : text, too_long);
    carry_.clear();
    carrying_ = false;
    too_long_ = false;
    if (!go) return i;
  }
  return i;
}

template <typename F>
void LineSplitter::Finish(F&& line) {
  // A body of nothing but the byte order mark holds no line.
  const bool only_mark = first_ && carry_ == "\xEF\xBB\xBF";
  if (carrying_ && !only_mark) {
    const std::string_view text = StripMark(carry_);
    line(too_long_ ? std::string_view() : text, too_long_);
  }
  carry_.clear();
  carrying_ = false;
  too_long_ = false;
}

}  // namespace serve
