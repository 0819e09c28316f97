#include "tools/serve/api.h"

#include <simdjson.h>

#include <cinttypes>
#include <cstdio>

#include "tools/lookup/batch.h"

namespace serve {

namespace {

struct RouteInfo {
  std::string_view path;
  std::string_view allow;
};
constexpr std::array<RouteInfo, kRouteCount> kRoutes = {{
    {"/v1/lookup", "GET, POST"},
    {"/v1/version", "GET"},
    {"/healthz", "GET"},
    {"/metrics", "GET"},
    {"/openapi.json", "GET"},
    {"other", ""},
}};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// False on a % not followed by two hex digits.
bool FormDecode(std::string_view in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= in.size()) return false;
      const int hi = HexDigit(in[i + 1]);
      const int lo = HexDigit(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return true;
}

std::string_view TypeName(simdjson::dom::element_type type) {
  using T = simdjson::dom::element_type;
  switch (type) {
    case T::ARRAY:
      return "an array";
    case T::OBJECT:
      return "an object";
    case T::INT64:
    case T::UINT64:
    case T::DOUBLE:
      return "a number";
    case T::STRING:
      return "a string";
    case T::BOOL:
      return "a boolean";
    case T::NULL_VALUE:
      return "null";
  }
  return "not a string";
}

std::string JsonError(simdjson::error_code error) {
  switch (error) {
    case simdjson::EMPTY:
      return "the body is empty: expected a JSON array of strings";
    case simdjson::UTF8_ERROR:
      return "the body is not UTF-8";
    case simdjson::UNCLOSED_STRING:
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
      return "the JSON is cut short";
    case simdjson::DEPTH_ERROR:
      return "the JSON nests too deep";
    default:
      return std::string("the body is not valid JSON: ") + simdjson::error_message(error);
  }
}

// Whether a document that did not parse ends inside a string, an array or an object, rather
// than being wrong in the middle: the difference a client needs to find its fault.
bool CutShort(const char* text, std::size_t size) {
  bool in_string = false;
  bool escaped = false;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return in_string || depth > 0;
}

// A parser that held a document larger than this gives its memory back after the request.
constexpr std::size_t kKeptParserBytes = std::size_t{1} << 20;

}  // namespace

Route RouteOf(std::string_view path) {
  for (std::size_t i = 0; i + 1 < kRoutes.size(); ++i) {
    if (kRoutes[i].path == path) return static_cast<Route>(i);
  }
  return Route::kOther;
}

std::string_view RouteLabel(Route route) { return kRoutes[static_cast<std::size_t>(route)].path; }

std::string_view AllowedMethods(Route route) {
  return kRoutes[static_cast<std::size_t>(route)].allow;
}

platform::Result<std::string> NumberParameter(std::string_view query) {
  std::string value;
  std::string name;
  std::string decoded;
  bool found = false;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    if (!FormDecode(pair.substr(0, eq), name)) {
      return platform::Status::InvalidArgument("the query has a % not followed by two hex digits");
    }
    if (name != "number") continue;  // other parameters (a cache buster) are not ours to judge
    if (found) return platform::Status::InvalidArgument("the query gives number more than once");
    found = true;
    if (!FormDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1),
                    decoded)) {
      return platform::Status::InvalidArgument("the query has a % not followed by two hex digits");
    }
    value = decoded;
  }
  if (!found) return platform::Status::InvalidArgument("the query has no number (?number=...)");
  if (!simdjson::validate_utf8(value.data(), value.size())) {
    return platform::Status::InvalidArgument("the number is not UTF-8");
  }
  return value;
}

AnswerFormatter::AnswerFormatter()
    : writer_(sink_, lookup::cli::OutputFormat::kJsonl,
              lookup::cli::RecordWriter::JsonInput::kInput, std::size_t{16} << 10) {}

namespace {

// `text` with each byte that is not part of a valid UTF-8 sequence replaced by U+FFFD, as
// kelmora-lookup reads a line before looking it up.
std::string ReplaceInvalidUtf8(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = 0;
    for (std::size_t len = 1; len <= 4 && i + len <= text.size(); ++len) {
      if (simdjson::validate_utf8(text.data() + i, len)) {
        n = len;
        break;
      }
    }
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace

void AnswerFormatter::Answer(const lookup::Directory& directory, std::string_view text,
                             std::string& out, NumberCounts& counts) {
  std::string replaced;
  if (!simdjson::validate_utf8(text.data(), text.size())) {
    replaced = ReplaceInvalidUtf8(text);
    text = replaced;
  }
  const lookup::Answer answer = directory.Find(text);
  const lookup::cli::AddedFields fields =
      lookup::cli::AnswerFields(answer.status, answer.reason, answer);
  const std::string_view input[1] = {text};
  sink_.out = &out;
  writer_.WriteRecord(input, fields);
  (void)writer_.Flush();  // appending to a string cannot fail
  ++counts.by_status_kind[static_cast<std::size_t>(answer.status)]
                         [static_cast<std::size_t>(answer.kind)];
  counts.any = true;
}

void AnswerFormatter::Invalid(std::string_view input, std::string_view reason, std::string& out,
                              NumberCounts& counts) {
  const lookup::cli::AddedFields fields =
      lookup::cli::AnswerFields(lookup::Status::kInvalid, reason, lookup::Answer{});
  const std::string_view fields_in[1] = {input};
  sink_.out = &out;
  writer_.WriteRecord(fields_in, fields);
  (void)writer_.Flush();
  ++counts.by_status_kind[static_cast<std::size_t>(lookup::Status::kInvalid)][0];
  counts.any = true;
}

void LineSplitter::Keep(std::string_view part) {
  carrying_ = true;
  if (too_long_) return;
  if (part.size() > kMaxLineBytes - carry_.size()) {
    too_long_ = true;
    std::string().swap(carry_);
    return;
  }
  carry_.append(part);
}

std::string_view LineSplitter::StripMark(std::string_view text) {
  if (first_) {
    first_ = false;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  }
  return text;
}

const std::size_t JsonNumbers::kPadding = simdjson::SIMDJSON_PADDING;

struct JsonNumbers::Cursor {
  simdjson::dom::array::iterator at;
};

JsonNumbers::JsonNumbers() = default;
JsonNumbers::~JsonNumbers() = default;

platform::Status JsonNumbers::Parse(const char* body, std::size_t size) {
  Reset();
  if (!parser_) parser_ = std::make_unique<simdjson::dom::parser>();
  capacity_used_ = size;
  simdjson::dom::element doc;
  if (const auto error = parser_->parse(body, size, false).get(doc); error) {
    if (error != simdjson::UTF8_ERROR && error != simdjson::EMPTY && CutShort(body, size)) {
      return platform::Status::InvalidArgument("the JSON is cut short");
    }
    return platform::Status::InvalidArgument(JsonError(error));
  }
  simdjson::dom::array array;
  if (doc.get_array().get(array)) {
    return platform::Status::InvalidArgument(std::string("the body is ") +
                                             std::string(TypeName(doc.type())) +
                                             ", not a JSON array of strings");
  }
  std::size_t i = 0;
  for (simdjson::dom::element item : array) {
    if (!item.is_string()) {
      return platform::Status::InvalidArgument("item " + std::to_string(i) + " (from 0) is " +
                                               std::string(TypeName(item.type())) +
                                               ", not a string");
    }
    ++i;
  }
  count_ = i;
  cursor_ = std::make_unique<Cursor>(Cursor{array.begin()});
  return platform::Status::Ok();
}

std::string_view JsonNumbers::Next() {
  const std::string_view text = (*cursor_->at).get_string().value_unsafe();
  ++cursor_->at;
  return text;
}

void JsonNumbers::Reset() {
  cursor_.reset();
  count_ = 0;
  if (capacity_used_ > kKeptParserBytes) parser_.reset();
  capacity_used_ = 0;
}

Metrics::Metrics() {
  for (auto& route : requests_) {
    for (auto& n : route) n.store(0, std::memory_order_relaxed);
  }
  for (auto& status : numbers_) {
    for (auto& n : status) n.store(0, std::memory_order_relaxed);
  }
  for (auto& n : latency_) n.store(0, std::memory_order_relaxed);
}

void Metrics::Request(Route route, unsigned status, double seconds) {
  if (status >= kFirstStatus && status < kFirstStatus + kStatusSlots) {
    requests_[static_cast<std::size_t>(route)][status - kFirstStatus].fetch_add(
        1, std::memory_order_relaxed);
  }
  std::size_t bucket = 0;
  while (bucket < kBuckets.size() && seconds > kBuckets[bucket]) ++bucket;
  latency_[bucket].fetch_add(1, std::memory_order_relaxed);
  latency_micros_.fetch_add(static_cast<std::uint64_t>(seconds * 1e6), std::memory_order_relaxed);
}

void Metrics::Numbers(const NumberCounts& counts) {
  if (!counts.any) return;
  for (std::size_t s = 0; s < numbers_.size(); ++s) {
    for (std::size_t k = 0; k < numbers_[s].size(); ++k) {
      if (counts.by_status_kind[s][k] != 0) {
        numbers_[s][k].fetch_add(counts.by_status_kind[s][k], std::memory_order_relaxed);
      }
    }
  }
}

std::string Metrics::Render() const {
  std::string out;
  char line[256];
  auto add = [&](int n) { out.append(line, static_cast<std::size_t>(n)); };
  out +=
      "# HELP kelmora_http_requests_total Requests answered, by route and status.\n"
      "# TYPE kelmora_http_requests_total counter\n";
  for (std::size_t r = 0; r < requests_.size(); ++r) {
    for (unsigned s = 0; s < kStatusSlots; ++s) {
      const std::uint64_t n = requests_[r][s].load(std::memory_order_relaxed);
      if (n == 0) continue;
      add(std::snprintf(line, sizeof line,
                        "kelmora_http_requests_total{route=\"%s\",status=\"%u\"} %" PRIu64 "\n",
                        std::string(kRoutes[r].path).c_str(), s + kFirstStatus, n));
    }
  }
  out +=
      "# HELP kelmora_numbers_total Numbers answered, by status and kind.\n"
      "# TYPE kelmora_numbers_total counter\n";
  for (std::size_t s = 0; s < numbers_.size(); ++s) {
    for (std::size_t k = 0; k < numbers_[s].size(); ++k) {
      const std::uint64_t n = numbers_[s][k].load(std::memory_order_relaxed);
      if (n == 0) continue;
      const std::string_view kind = lookup::KindName(static_cast<lookup::Kind>(k));
      add(std::snprintf(line, sizeof line,
                        "kelmora_numbers_total{status=\"%s\",kind=\"%s\"} %" PRIu64 "\n",
                        std::string(lookup::StatusName(static_cast<lookup::Status>(s))).c_str(),
                        kind.empty() ? "none" : std::string(kind).c_str(), n));
    }
  }
  out +=
      "# HELP kelmora_http_request_duration_seconds Time from a request's header to the end of "
      "its answer.\n"
      "# TYPE kelmora_http_request_duration_seconds histogram\n";
  std::uint64_t total = 0;
  for (std::size_t b = 0; b < latency_.size(); ++b) {
    total += latency_[b].load(std::memory_order_relaxed);
    if (b < kBuckets.size()) {
      add(std::snprintf(line, sizeof line,
                        "kelmora_http_request_duration_seconds_bucket{le=\"%g\"} %" PRIu64 "\n",
                        kBuckets[b], total));
    } else {
      add(std::snprintf(line, sizeof line,
                        "kelmora_http_request_duration_seconds_bucket{le=\"+Inf\"} %" PRIu64 "\n",
                        total));
    }
  }
  add(std::snprintf(line, sizeof line, "kelmora_http_request_duration_seconds_sum %.6f\n",
                    static_cast<double>(latency_micros_.load(std::memory_order_relaxed)) / 1e6));
  add(std::snprintf(line, sizeof line, "kelmora_http_request_duration_seconds_count %" PRIu64 "\n",
                    total));
  add(std::snprintf(line, sizeof line,
                    "# HELP kelmora_http_connections Connections open now.\n"
                    "# TYPE kelmora_http_connections gauge\n"
                    "kelmora_http_connections %ld\n",
                    connections_.load(std::memory_order_relaxed)));
  add(std::snprintf(line, sizeof line,
                    "# HELP kelmora_http_connections_refused_total Connections closed at once "
                    "because the limit was reached.\n"
                    "# TYPE kelmora_http_connections_refused_total counter\n"
                    "kelmora_http_connections_refused_total %" PRIu64 "\n",
                    refused_.load(std::memory_order_relaxed)));
  add(std::snprintf(line, sizeof line,
                    "# HELP kelmora_corrections_reloads_total Reloads of the corrections file "
                    "on SIGHUP, by result.\n"
                    "# TYPE kelmora_corrections_reloads_total counter\n"
                    "kelmora_corrections_reloads_total{result=\"ok\"} %" PRIu64 "\n"
                    "kelmora_corrections_reloads_total{result=\"failed\"} %" PRIu64 "\n",
                    reloads_.load(std::memory_order_relaxed),
                    failed_reloads_.load(std::memory_order_relaxed)));
  return out;
}

std::string ErrorBody(std::string_view message) {
  // The messages are ours, but a quoted piece of the request may be in them: escape as JSON.
  std::string out = "{\"error\":\"";
  for (const char c : message) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out.append(esc);
    } else {
      out.push_back(c);
    }
  }
  out += "\"}\n";
  return out;
}

}  // namespace serve
