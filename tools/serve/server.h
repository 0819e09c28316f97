// The network side of kelmora-serve: Boost.Beast's HTTP/1.1 parser and serializer over Asio
// sockets, one event loop per thread. A connection belongs to one thread for its whole life;
// every wait on a client (its header, its body, room to write) is an asynchronous operation
// with a deadline, so a slow or silent client holds a connection slot and nothing else.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lookup/directory.h"
#include "platform/status.h"
#include "tools/serve/api.h"

namespace serve {

struct Limits {
  std::size_t max_body = std::size_t{64} << 20;  // a JSON body; a streamed text body has none
  std::size_t header_bytes = 16 << 10;           // request line and header fields
  std::size_t max_connections = 1024;
  // JSON bodies held at once over all connections; beyond it a request gets a 503.
  std::size_t body_budget = std::size_t{256} << 20;
  std::chrono::milliseconds header_timeout{
      10'000};  // from a request's first byte to its header's end
  std::chrono::milliseconds idle_timeout{60'000};  // keep-alive: waiting for the next request
  std::chrono::milliseconds io_timeout{30'000};    // no progress reading a body or writing
};

struct ServerOptions {
  std::vector<std::string> listen;  // ADDR:PORT, [IPv6]:PORT
  unsigned threads = 1;
  Limits limits;
};

// What the lookups use; a reload hands out a new one while requests that started keep theirs.
using DirectorySource = std::function<std::shared_ptr<const lookup::Directory>()>;

class Server {
 public:
  // `log` gets one line at a time, without the line feed; `on_hangup` runs on SIGHUP.
  Server(ServerOptions options, DirectorySource directory,
         std::function<void(std::string_view)> log, std::function<void()> on_hangup);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds every address. InvalidArgument for an address that does not parse, IOError for one
  // that cannot be bound (in use, not permitted).
  platform::Status Bind();
  // The bound addresses as ADDR:PORT, the port filled in when 0 was asked for.
  std::vector<std::string> addresses() const;
  // Serves until SIGTERM or SIGINT: then stops accepting, closes idle connections, lets the
  // requests in flight finish and returns.
  void Run();

  Metrics& metrics();

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

// "127.0.0.1:8086", "[::1]:8086", "0.0.0.0:80". InvalidArgument naming the problem.
platform::Status CheckListenAddress(std::string_view text);

}  // namespace serve
