#include "tools/serve/server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <csignal>
#include <limits>
#include <optional>
#include <thread>
#include <unordered_set>

namespace serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// A streamed body is read this much at a time; answers are written in pieces of about
// kOutPiece bytes, so a connection holds about these two and its line, whatever the body.
constexpr std::size_t kInPiece = 64 << 10;
constexpr std::size_t kOutPiece = 256 << 10;
// A JSON body is read in pieces of at most this much when it comes without a length.
constexpr std::size_t kJsonPiece = 1 << 20;

constexpr std::string_view kServerName = "kelmora-serve";
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kNdjson = "application/x-ndjson";

// What a refused connection is told before it is closed; written without waiting.
constexpr std::string_view kTooManyConnections =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
    "Connection: close\r\nRetry-After: 1\r\nContent-Length: 44\r\n\r\n"
    "{\"error\":\"too many connections; try again\"}\n";
static_assert(std::string_view("{\"error\":\"too many connections; try again\"}\n").size() == 44);

platform::Result<tcp::endpoint> ParseEndpoint(std::string_view text) {
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return platform::Status::InvalidArgument("expected [IPv6]:PORT, got '" + std::string(text) +
                                               "'");
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || text.find(':') != colon) {
      return platform::Status::InvalidArgument("expected ADDR:PORT or [IPv6]:PORT, got '" +
                                               std::string(text) + "'");
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  unsigned long value = 0;
  if (port.empty() || port.size() > 5) {
    return platform::Status::InvalidArgument("no port number in '" + std::string(text) + "'");
  }
  for (const char c : port) {
    if (c < '0' || c > '9') {
      return platform::Status::InvalidArgument("the port in '" + std::string(text) +
                                               "' is not a number");
    }
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value > 65535) {
    return platform::Status::InvalidArgument("the port in '" + std::string(text) +
                                             "' is over 65535");
  }
  // Only numeric addresses: a name would need a resolver at start and could mean several.
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(std::string(host), ec);
  if (ec) {
    return platform::Status::InvalidArgument("'" + std::string(host) +
                                             "' is not an IPv4 or IPv6 address");
  }
  return tcp::endpoint(address, static_cast<unsigned short>(value));
}

std::string EndpointText(const tcp::endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

bool IsDisconnect(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::error::operation_aborted || ec == beast::error::timeout ||
         ec == asio::error::bad_descriptor || ec == http::error::partial_message;
}

// The media type of a Content-Type value, in lower case, without parameters.
std::string MediaType(std::string_view value) {
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  std::string type(value);
  for (char& c : type) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return type;
}

}  // namespace

class Session;

// One thread: its event loop and the connections it serves.
struct Worker {
  asio::io_context context{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard{
      context.get_executor()};
  std::unordered_set<Session*> sessions;  // touched on this worker's thread only
  bool stopping = false;
  std::thread thread;
};

struct Shared {
  Limits limits;
  DirectorySource directory;
  Metrics metrics;
  std::function<void(std::string_view)> log;
  std::atomic<std::size_t> bodies_held{0};
};

// A claim on Shared::bodies_held for one request's body, given back when it is destroyed.
class BodyClaim {
 public:
  explicit BodyClaim(Shared& shared) : shared_(&shared) {}
  ~BodyClaim() { Release(); }
  BodyClaim(const BodyClaim&) = delete;
  BodyClaim& operator=(const BodyClaim&) = delete;
  // False, claiming nothing, when the budget has no room for `more` bytes.
  bool Grow(std::size_t more) {
    std::size_t held = shared_->bodies_held.load(std::memory_order_relaxed);
    do {
      if (more > shared_->limits.body_budget || held > shared_->limits.body_budget - more) {
        return false;
      }
    } while (
        !shared_->bodies_held.compare_exchange_weak(held, held + more, std::memory_order_relaxed));
    claimed_ += more;
    return true;
  }
  void Release() {
    shared_->bodies_held.fetch_sub(claimed_, std::memory_order_relaxed);
    claimed_ = 0;
  }
  std::size_t claimed() const { return claimed_; }

 private:
  Shared* shared_;
  std::size_t claimed_ = 0;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket&& socket, Worker& worker, Shared& shared)
      : stream_(std::move(socket)),
        worker_(worker),
        shared_(shared),
        buffer_(shared.limits.header_bytes + kInPiece),
        claim_(shared) {
    worker_.sessions.insert(this);
  }
  ~Session() {
    worker_.sessions.erase(this);
    shared_.metrics.ConnectionClosed();
  }

  void Start() { WaitForRequest(); }

  // On shutdown: a connection between requests is closed; one in a request finishes it.
  void CloseIfIdle() {
    if (idle_) stream_.cancel();
  }

 private:
  // --- reading a request ---

  void WaitForRequest() {
    if (worker_.stopping) return Close();
    if (buffer_.size() > 0) return ReadHeader();  // the client sent it with the last one
    idle_ = true;
    stream_.expires_after(shared_.limits.idle_timeout);
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->idle_ = false;
                              if (ec) return;  // gone, idle too long, or shut down
                              self->buffer_.commit(n);
                              self->ReadHeader();
                            });
  }

  void ReadHeader() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(shared_.limits.header_bytes));
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());  // each route has its own
    stream_.expires_after(shared_.limits.header_timeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    started_ = Clock::now();
    route_ = Route::kOther;
    if (ec == http::error::header_limit) {
      return SendError(http::status::request_header_fields_too_large,
                       "the request line and header are over " +
                           std::to_string(shared_.limits.header_bytes) + " bytes",
                       true);
    }
    if (ec) {
      if (IsDisconnect(ec)) return;
      return SendError(http::status::bad_request, "malformed HTTP request: " + ec.message(), true);
    }
    const auto& request = parser_->get();
    version_ = request.version();
    keep_alive_ = request.keep_alive();
    const std::string_view target(request.target().data(), request.target().size());
    const std::size_t mark = target.find('?');
    const std::string_view path = target.substr(0, mark);
    const std::string_view query =
        mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
    route_ = RouteOf(path);
    if (route_ == Route::kOther) {
      return SendError(http::status::not_found, "no such path; the API is at /openapi.json",
                       !parser_->is_done());
    }
    const http::verb method = request.method();
    const bool post_allowed = route_ == Route::kLookup;
    if (method != http::verb::get && !(method == http::verb::post && post_allowed)) {
      allow_ = AllowedMethods(route_);
      return SendError(http::status::method_not_allowed,
                       "use " + std::string(allow_) + " for " + std::string(path),
                       !parser_->is_done());
    }
    if (method == http::verb::post) return StartPost();
    // A GET has no body we read; if one comes anyway, the connection ends after the answer.
    const bool close = !parser_->is_done();
    switch (route_) {
      case Route::kLookup: {
        platform::Result<std::string> number = NumberParameter(query);
        if (!number.ok()) {
          return SendError(http::status::bad_request, number.status().message(), close);
        }
        out_.clear();
        formatter_.Answer(*Directory(), *number, out_, counts_);
        return Send(http::status::ok, kJson, close);
      }
      case Route::kVersion:
        out_ = "{\"version\":\"" KELMORA_VERSION "\",\"data_date\":\"";
        out_.append(lookup::kDataVersion);
        out_ += "\"}\n";
        return Send(http::status::ok, kJson, close);
      case Route::kHealth:
        out_ = "{\"status\":\"ok\"}\n";
        return Send(http::status::ok, kJson, close);
      case Route::kMetrics:
        out_ = shared_.metrics.Render();
        return Send(http::status::ok, "text/plain; version=0.0.4; charset=utf-8", close);
      case Route::kOpenApi:
        out_.assign(OpenApiDocument());
        return Send(http::status::ok, kJson, close);
      case Route::kOther:
        break;
    }
  }

  std::shared_ptr<const lookup::Directory> Directory() {
    if (!directory_) directory_ = shared_.directory();
    return directory_;
  }

  void StartPost() {
    const auto& request = parser_->get();
    const std::string type = MediaType(request[http::field::content_type]);
    if (type == "text/plain") return StartStream();
    if (type != "application/json") {
      return SendError(http::status::unsupported_media_type,
                       "Content-Type must be application/json (an array of strings) or "
                       "text/plain (one number a line)",
                       !parser_->is_done());
    }
    const boost::optional<std::uint64_t> length = parser_->content_length();
    if (length && *length > shared_.limits.max_body) {
      return SendError(http::status::payload_too_large,
                       "the body is over " + std::to_string(shared_.limits.max_body) + " bytes",
                       true);
    }
    if (length && !claim_.Grow(static_cast<std::size_t>(*length) + JsonNumbers::kPadding)) {
      return SendError(http::status::service_unavailable,
                       "too many large requests at once; try again", true);
    }
    body_.clear();
    if (length) body_.reserve(static_cast<std::size_t>(*length) + JsonNumbers::kPadding);
    ContinueThen([self = shared_from_this()] { self->ReadJsonPiece(); });
  }

  // Tells a client that waits for it (Expect: 100-continue) to send the body, then `next`.
  template <typename F>
  void ContinueThen(F&& next) {
    const auto expect = parser_->get()[http::field::expect];
    if (!beast::iequals(expect, "100-continue") || parser_->is_done()) return next();
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    stream_.expires_after(shared_.limits.io_timeout);
    asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this(), next = std::forward<F>(next)](
                          beast::error_code ec, std::size_t) mutable {
                        if (ec) return self->Abandon();
                        next();
                      });
  }

  // --- a JSON array ---

  void ReadJsonPiece() {
    if (parser_->is_done()) return AnswerJson();
    const boost::optional<std::uint64_t> length = parser_->content_length();
    std::size_t want = kJsonPiece;
    if (length) {
      want = static_cast<std::size_t>(*length) - body_.size();
    } else {
      if (body_.size() + want > shared_.limits.max_body) {
        want = shared_.limits.max_body - body_.size() + 1;  // one more byte tells it is over
      }
      const std::size_t need = body_.size() + want;  // claimed up to the piece's end
      if (need > claim_.claimed() && !claim_.Grow(need - claim_.claimed())) {
        return SendError(http::status::service_unavailable,
                         "too many large requests at once; try again", true);
      }
    }
    const std::size_t old = body_.size();
    body_.resize(old + want);  // read straight into the body's own memory
    auto& body = parser_->get().body();
    body.data = body_.data() + old;
    body.size = want;
    stream_.expires_after(shared_.limits.io_timeout);
    http::async_read_some(
        stream_, buffer_, *parser_,
        [self = shared_from_this(), old, want](beast::error_code ec, std::size_t) {
          self->OnJsonPiece(ec, old, want);
        });
  }

  void OnJsonPiece(beast::error_code ec, std::size_t old, std::size_t want) {
    const std::size_t got = want - parser_->get().body().size;
    body_.resize(old + got);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) {
      if (IsDisconnect(ec)) return Abandon();
      return SendError(http::status::bad_request, "malformed HTTP body: " + ec.message(), true);
    }
    if (body_.size() > shared_.limits.max_body) {
      return SendError(http::status::payload_too_large,
                       "the body is over " + std::to_string(shared_.limits.max_body) + " bytes",
                       true);
    }
    ReadJsonPiece();
  }

  void AnswerJson() {
    const std::size_t size = body_.size();
    body_.reserve(size + JsonNumbers::kPadding);
    const platform::Status parsed = numbers_.Parse(body_.data(), size);
    if (!parsed.ok()) {
      DropBody();
      return SendError(http::status::bad_request, parsed.message(), false);
    }
    next_item_ = 0;
    out_.clear();
    out_.push_back('[');
    ProduceJson();
    if (next_item_ == numbers_.size()) {
      DropBody();
      return Send(http::status::ok, kJson, false);
    }
    StartChunked(kJson, [self = shared_from_this()] { self->WriteJsonPiece(); });
  }

  // Answers items into out_ until it holds a piece's worth or the array ends.
  void ProduceJson() {
    const std::shared_ptr<const lookup::Directory> directory = Directory();
    while (next_item_ < numbers_.size() && out_.size() < kOutPiece) {
      formatter_.Answer(*directory, numbers_.Next(), out_, counts_);
      out_.back() = ',';  // the record's line feed
      ++next_item_;
    }
    if (next_item_ == numbers_.size()) {
      if (out_.back() == ',') out_.pop_back();
      out_ += "]\n";
    }
  }

  void WriteJsonPiece() {
    WriteChunk([self = shared_from_this()] {
      if (self->next_item_ == self->numbers_.size()) {
        self->DropBody();
        return self->EndChunked();
      }
      self->out_.clear();
      self->ProduceJson();
      self->WriteJsonPiece();
    });
  }

  void DropBody() {
    numbers_.Reset();
    if (body_.capacity() > kJsonPiece) {
      std::string().swap(body_);
    } else {
      body_.clear();
    }
    claim_.Release();
  }

  // --- a streamed text body ---

  void StartStream() {
    splitter_ = LineSplitter();
    in_.resize(kInPiece);
    ContinueThen([self = shared_from_this()] {
      self->StartChunked(kNdjson, [self] { self->ReadStreamPiece(); });
    });
  }

  void ReadStreamPiece() {
    if (parser_->is_done()) {
      out_.clear();
      const std::shared_ptr<const lookup::Directory> directory = Directory();
      splitter_.Finish(
          [&](std::string_view text, bool too_long) { AnswerLine(*directory, text, too_long); });
      if (out_.empty()) return EndChunked();
      return WriteChunk([self = shared_from_this()] { self->EndChunked(); });
    }
    auto& body = parser_->get().body();
    body.data = in_.data();
    body.size = in_.size();
    stream_.expires_after(shared_.limits.io_timeout);
    http::async_read_some(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec == http::error::need_buffer) ec = {};
                            // Headers are out: a broken body can only end the connection.
                            if (ec) return self->Abandon();
                            self->in_size_ = self->in_.size() - self->parser_->get().body().size;
                            self->in_used_ = 0;
                            self->ProduceStream();
                          });
  }

  void ProduceStream() {
    out_.clear();
    const std::shared_ptr<const lookup::Directory> directory = Directory();
    in_used_ += splitter_.Feed(std::string_view(in_.data() + in_used_, in_size_ - in_used_),
                               [&](std::string_view text, bool too_long) {
                                 AnswerLine(*directory, text, too_long);
                                 return out_.size() < kOutPiece;
                               });
    if (out_.empty()) return ReadStreamPiece();
    WriteChunk([self = shared_from_this()] {
      if (self->in_used_ < self->in_size_) return self->ProduceStream();
      self->ReadStreamPiece();
    });
  }

  void AnswerLine(const lookup::Directory& directory, std::string_view text, bool too_long) {
    if (too_long) {
      formatter_.Invalid({}, too_long_reason_, out_, counts_);
    } else {
      formatter_.Answer(directory, text, out_, counts_);
    }
  }

  // --- writing ---

  // A 200 whose body follows in pieces: chunked for HTTP/1.1, up to the connection's end for
  // HTTP/1.0, which has no chunks.
  template <typename F>
  void StartChunked(std::string_view type, F&& next) {
    status_ = http::status::ok;
    chunked_ = version_ >= 11;
    if (!chunked_) keep_alive_ = false;
    head_ = {};
    head_.result(status_);
    head_.version(version_);
    head_.set(http::field::server, kServerName);
    head_.set(http::field::content_type, type);
    head_.chunked(chunked_);
    head_.keep_alive(keep_alive_);
    head_serializer_.emplace(head_);
    stream_.expires_after(shared_.limits.io_timeout);
    http::async_write_header(stream_, *head_serializer_,
                             [self = shared_from_this(), next = std::forward<F>(next)](
                                 beast::error_code ec, std::size_t) mutable {
                               self->head_serializer_.reset();
                               if (ec) return self->Abandon();
                               next();
                             });
  }

  template <typename F>
  void WriteChunk(F&& next) {
    auto done = [self = shared_from_this(), next = std::forward<F>(next)](beast::error_code ec,
                                                                          std::size_t) mutable {
      self->FlushCounts();
      if (ec) return self->Abandon();
      next();
    };
    stream_.expires_after(shared_.limits.io_timeout);
    if (chunked_) {
      asio::async_write(stream_, http::make_chunk(asio::buffer(out_)), std::move(done));
    } else {
      asio::async_write(stream_, asio::buffer(out_), std::move(done));
    }
  }

  void EndChunked() {
    if (!chunked_) return Finish(true);
    stream_.expires_after(shared_.limits.io_timeout);
    asio::async_write(stream_, http::make_chunk_last(),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return self->Abandon();
                        self->Finish(false);
                      });
  }

  void SendError(http::status status, std::string_view message, bool close) {
    out_ = ErrorBody(message);
    Send(status, kJson, close);
  }

  void Send(http::status status, std::string_view type, bool close) {
    status_ = status;
    response_ = {};
    response_.result(status);
    response_.version(version_ >= 10 && version_ <= 11 ? version_ : 11);
    response_.set(http::field::server, kServerName);
    response_.set(http::field::content_type, type);
    if (!allow_.empty()) response_.set(http::field::allow, allow_);
    if (status == http::status::service_unavailable) response_.set(http::field::retry_after, "1");
    const bool end = close || !keep_alive_ || worker_.stopping;
    response_.keep_alive(!end);
    response_.body() = std::move(out_);
    response_.prepare_payload();
    stream_.expires_after(shared_.limits.io_timeout);
    http::async_write(stream_, response_,
                      [self = shared_from_this(), end](beast::error_code ec, std::size_t) {
                        self->out_ = std::move(self->response_.body());
                        if (ec) return self->Abandon();
                        self->Finish(end);
                      });
  }

  void FlushCounts() {
    shared_.metrics.Numbers(counts_);
    counts_ = {};
  }

  void Finish(bool close) {
    const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    shared_.metrics.Request(route_, static_cast<unsigned>(status_), seconds);
    FlushCounts();
    allow_ = {};
    directory_.reset();
    claim_.Release();
    if (out_.capacity() > 2 * kOutPiece) std::string().swap(out_);
    if (close || !keep_alive_ || worker_.stopping) return Close();
    WaitForRequest();
  }

  // The connection broke or timed out in the middle of a request.
  void Abandon() {
    FlushCounts();
    beast::error_code ec;
    stream_.socket().close(ec);
  }

  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  Worker& worker_;
  Shared& shared_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  bool idle_ = false;
  Clock::time_point started_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  Route route_ = Route::kOther;
  http::status status_ = http::status::ok;
  std::string_view allow_;
  std::shared_ptr<const lookup::Directory> directory_;  // the one this request began with
  AnswerFormatter formatter_;
  NumberCounts counts_;
  std::string out_;
  http::response<http::string_body> response_;
  http::response<http::empty_body> head_;
  std::optional<http::response_serializer<http::empty_body>> head_serializer_;
  bool chunked_ = true;
  // JSON
  std::string body_;
  BodyClaim claim_;
  JsonNumbers numbers_;
  std::size_t next_item_ = 0;
  // text
  LineSplitter splitter_;
  std::string in_;
  std::size_t in_size_ = 0;
  std::size_t in_used_ = 0;
  const std::string too_long_reason_ =
      "record longer than " + std::to_string(LineSplitter::kMaxLineBytes) + " bytes";
};

struct Server::Rep {
  ServerOptions options;
  Shared shared;
  std::function<void()> on_hangup;
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::optional<asio::signal_set> signals;
  std::optional<asio::steady_timer> retry;
  std::size_t next_worker = 0;

  void Accept(tcp::acceptor& acceptor) {
    Worker& worker = *workers[next_worker++ % workers.size()];
    acceptor.async_accept(worker.context, [this, &acceptor, &worker](beast::error_code ec,
                                                                     tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors, most likely: wait a little rather than spin on the error.
        shared.log("accept failed: " + ec.message());
        retry->expires_after(std::chrono::milliseconds(100));
        retry->async_wait([this, &acceptor](beast::error_code wait) {
          if (!wait) Accept(acceptor);
        });
        return;
      }
      if (static_cast<std::size_t>(shared.metrics.connections()) >= shared.limits.max_connections) {
        shared.metrics.ConnectionRefused();
        socket.non_blocking(true, ec);
        socket.write_some(asio::buffer(kTooManyConnections.data(), kTooManyConnections.size()), ec);
        socket.close(ec);
      } else {
        socket.set_option(tcp::no_delay(true), ec);
        shared.metrics.ConnectionOpened();
        asio::post(worker.context, [this, &worker, socket = std::move(socket)]() mutable {
          if (worker.stopping) {
            shared.metrics.ConnectionClosed();
            return;
          }
          std::make_shared<Session>(std::move(socket), worker, shared)->Start();
        });
      }
      Accept(acceptor);
    });
  }

  void WaitForSignal() {
    signals->async_wait([this](beast::error_code ec, int signal) {
      if (ec) return;
      if (signal == SIGHUP) {
        if (on_hangup) on_hangup();
        return WaitForSignal();
      }
      Stop();
    });
  }

  void Stop() {
    shared.log("stopping: no new connections; finishing the requests in flight");
    // A second signal ends the program at once, as if it had none of its own.
    beast::error_code ec;
    signals->clear(ec);
    retry->cancel();
    for (auto& acceptor : acceptors) acceptor->close(ec);
    for (auto& worker : workers) {
      asio::post(worker->context, [w = worker.get()] {
        w->stopping = true;
        for (Session* session : w->sessions) session->CloseIfIdle();
        w->guard.reset();
      });
    }
  }
};

Server::Server(ServerOptions options, DirectorySource directory,
               std::function<void(std::string_view)> log, std::function<void()> on_hangup)
    : rep_(std::make_unique<Rep>()) {
  rep_->options = std::move(options);
  rep_->shared.limits = rep_->options.limits;
  rep_->shared.directory = std::move(directory);
  rep_->shared.log = std::move(log);
  rep_->on_hangup = std::move(on_hangup);
  const unsigned threads = rep_->options.threads == 0 ? 1 : rep_->options.threads;
  for (unsigned i = 0; i < threads; ++i) rep_->workers.push_back(std::make_unique<Worker>());
  asio::io_context& main = rep_->workers[0]->context;
  rep_->signals.emplace(main, SIGTERM, SIGINT, SIGHUP);
  rep_->retry.emplace(main);
}

Server::~Server() = default;

Metrics& Server::metrics() { return rep_->shared.metrics; }

platform::Status Server::Bind() {
  asio::io_context& main = rep_->workers[0]->context;
  for (const std::string& text : rep_->options.listen) {
    platform::Result<tcp::endpoint> endpoint = ParseEndpoint(text);
    if (!endpoint.ok()) return endpoint.status();
    auto acceptor = std::make_unique<tcp::acceptor>(main);
    beast::error_code ec;
    acceptor->open(endpoint->protocol(), ec);
    if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    // [::] means IPv6 only; 0.0.0.0 is given separately for IPv4.
    if (!ec && endpoint->address().is_v6()) acceptor->set_option(asio::ip::v6_only(true), ec);
    if (!ec) acceptor->bind(*endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return platform::Status::IOError("cannot listen on " + text + ": " + ec.message());
    rep_->acceptors.push_back(std::move(acceptor));
  }
  return platform::Status::Ok();
}

std::vector<std::string> Server::addresses() const {
  std::vector<std::string> out;
  for (const auto& acceptor : rep_->acceptors) {
    beast::error_code ec;
    const tcp::endpoint endpoint = acceptor->local_endpoint(ec);
    if (!ec) out.push_back(EndpointText(endpoint));
  }
  return out;
}

void Server::Run() {
  for (auto& acceptor : rep_->acceptors) rep_->Accept(*acceptor);
  rep_->WaitForSignal();
  for (std::size_t i = 1; i < rep_->workers.size(); ++i) {
    Worker* worker = rep_->workers[i].get();
    worker->thread = std::thread([worker] { worker->context.run(); });
  }
  rep_->workers[0]->context.run();
  for (std::size_t i = 1; i < rep_->workers.size(); ++i) rep_->workers[i]->thread.join();
}

platform::Status CheckListenAddress(std::string_view text) {
  platform::Result<tcp::endpoint> endpoint = ParseEndpoint(text);
  return endpoint.ok() ? platform::Status::Ok() : endpoint.status();
}

}  // namespace serve
