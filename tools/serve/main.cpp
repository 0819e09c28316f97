// kelmora-serve: the lookup as an HTTP service. See kelmora-serve.1 and openapi.json.
#include <charconv>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lookup/corrections.h"
#include "lookup/directory.h"
#include "tools/serve/server.h"

namespace {

constexpr char kUsage[] =
    "Usage: kelmora-serve [OPTION]...\n"
    "Answers the attribution of phone numbers over HTTP: GET /v1/lookup?number=TEXT,\n"
    "POST /v1/lookup with a JSON array of strings or with text/plain lines (answers\n"
    "stream back as application/x-ndjson), GET /v1/version, /healthz, /metrics and\n"
    "/openapi.json. Answers carry the fields of kelmora-lookup --format jsonl.\n"
    "\n"
    "      --listen ADDR:PORT   listen there (default 127.0.0.1:8086); may be repeated;\n"
    "                           IPv6 as [::1]:8086; port 0 picks a free one\n"
    "      --threads N          network threads (default: one per processor)\n"
    "      --max-body BYTES     largest JSON body (default 67108864); a text/plain\n"
    "                           body streams and has no limit\n"
    "      --max-connections N  connections open at once (default 1024)\n"
    "      --header-timeout S   seconds a client has to send a request's header\n"
    "                           (default 10)\n"
    "      --corrections FILE   lay the corrections in FILE (CSV: prefix, then any of\n"
    "                           carrier, card_type, province, city, postal_code,\n"
    "                           area_code) over the data; read again on SIGHUP\n"
    "  -h, --help               this text\n"
    "  -V, --version            the program's version\n"
    "\n"
    "SIGTERM or SIGINT: stop accepting, finish the requests in flight, exit 0.\n"
    "SIGHUP: read the corrections file again; a file with a fault keeps the\n"
    "corrections in use, and the log says why.\n"
    "The addresses are logged on standard error once listening. Linux only.\n";

void Log(std::string_view line) {
  std::fprintf(stderr, "kelmora-serve: %.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

int Usage(const std::string& message) {
  Log(message);
  std::fputs("Try 'kelmora-serve --help'.\n", stderr);
  return 2;
}

bool ParseCount(std::string_view text, std::uint64_t low, std::uint64_t high, std::uint64_t& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && out >= low && out <= high;
}

// The directory that new requests use; a request keeps the one it began with.
class Current {
 public:
  std::shared_ptr<const lookup::Directory> Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return directory_;
  }
  void Set(std::shared_ptr<const lookup::Directory> directory) {
    std::lock_guard<std::mutex> lock(mutex_);
    directory_.swap(directory);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const lookup::Directory> directory_;
};

platform::Result<std::shared_ptr<const lookup::Directory>> LoadCorrections(
    const std::string& path, const lookup::Directory& data) {
  platform::Result<std::shared_ptr<const lookup::Corrections>> corrections =
      lookup::Corrections::Load(path, data);
  if (!corrections.ok()) return corrections.status();
  return std::shared_ptr<const lookup::Directory>(lookup::Corrected(data, *std::move(corrections)));
}

}  // namespace

int main(int argc, char** argv) {
  serve::ServerOptions options;
  std::string corrections_path;
  const unsigned processors = std::thread::hardware_concurrency();
  options.threads = processors == 0 ? 1 : processors;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string_view name = arg;
    std::string_view value;
    bool has_value = false;
    if (arg.starts_with("--") && arg.find('=') != std::string_view::npos) {
      name = arg.substr(0, arg.find('='));
      value = arg.substr(arg.find('=') + 1);
      has_value = true;
    }
    auto take = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    std::uint64_t n = 0;
    if (name == "-h" || name == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (name == "-V" || name == "--version") {
      std::printf("kelmora-serve " KELMORA_VERSION "\ndata %.*s (%.*s)\n",
                  static_cast<int>(lookup::kDataVersion.size()), lookup::kDataVersion.data(),
                  static_cast<int>(lookup::kDataSource.size()), lookup::kDataSource.data());
      return 0;
    } else if (name == "--listen") {
      if (!take()) return Usage("--listen needs ADDR:PORT");
      const platform::Status ok = serve::CheckListenAddress(value);
      if (!ok.ok()) return Usage("--listen: " + ok.message());
      options.listen.emplace_back(value);
    } else if (name == "--threads") {
      if (!take() || !ParseCount(value, 1, 1024, n)) {
        return Usage("--threads needs a number from 1 to 1024");
      }
      options.threads = static_cast<unsigned>(n);
    } else if (name == "--max-body") {
      if (!take() || !ParseCount(value, 2, std::uint64_t{1} << 40, n)) {
        return Usage("--max-body needs a number of bytes from 2");
      }
      options.limits.max_body = static_cast<std::size_t>(n);
      if (options.limits.body_budget < 4 * options.limits.max_body) {
        options.limits.body_budget = 4 * options.limits.max_body;
      }
    } else if (name == "--max-connections") {
      if (!take() || !ParseCount(value, 1, 1'000'000, n)) {
        return Usage("--max-connections needs a number from 1 to 1000000");
      }
      options.limits.max_connections = static_cast<std::size_t>(n);
    } else if (name == "--header-timeout") {
      if (!take() || !ParseCount(value, 1, 3600, n)) {
        return Usage("--header-timeout needs a number of seconds from 1 to 3600");
      }
      options.limits.header_timeout = std::chrono::seconds(n);
    } else if (name == "--corrections") {
      if (!take() || value.empty()) return Usage("--corrections needs a FILE");
      corrections_path = value;
    } else {
      return Usage("unknown option '" + std::string(arg) + "'");
    }
  }
  if (options.listen.empty()) options.listen.emplace_back("127.0.0.1:8086");

  // The compiled data lives for the whole program: nothing to free. A corrected directory is
  // freed when the last request that began with it ends, so reloads do not pile up.
  const lookup::Directory& data = lookup::Directory::Embedded();
  Current current;
  current.Set(std::shared_ptr<const lookup::Directory>(&data, [](const lookup::Directory*) {}));
  if (!corrections_path.empty()) {
    platform::Result<std::shared_ptr<const lookup::Directory>> corrected =
        LoadCorrections(corrections_path, data);
    if (!corrected.ok()) {
      Log(corrected.status().message());
      return 2;
    }
    current.Set(*std::move(corrected));
  }
  serve::Server* running = nullptr;
  serve::Server server(
      options, [&current] { return current.Get(); }, Log,
      [&] {
        if (corrections_path.empty()) return Log("SIGHUP: nothing to reload (no --corrections)");
        platform::Result<std::shared_ptr<const lookup::Directory>> corrected =
            LoadCorrections(corrections_path, data);
        if (running != nullptr) running->metrics().ReloadResult(corrected.ok());
        if (!corrected.ok()) {
          return Log("SIGHUP: " + corrected.status().message() + "; the corrections in use stay");
        }
        const std::size_t count = (*corrected)->corrections()->size();
        current.Set(*std::move(corrected));
        Log("SIGHUP: " + std::to_string(count) + " corrected prefixes from " + corrections_path);
      });
  running = &server;
  const platform::Status bound = server.Bind();
  if (!bound.ok()) {
    Log(bound.message());
    return 1;
  }
  for (const std::string& address : server.addresses()) Log("listening on http://" + address);
  server.Run();
  Log("stopped");
  return 0;
}
