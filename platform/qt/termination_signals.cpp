#include "platform/qt/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <cerrno>

namespace platform {
namespace {

// Read end, write end; -1 until CatchTerminationSignals made them.
std::array<int, 2> g_pipe = {-1, -1};

extern "C" void NoteTerminationSignal(int signo) {
  const int saved_errno = errno;
  const auto byte = static_cast<unsigned char>(signo);
  // A full pipe already holds a request; nothing is lost by dropping this byte.
  [[maybe_unused]] const ssize_t written = write(g_pipe[1], &byte, 1);
  errno = saved_errno;
}

}  // namespace

bool CatchTerminationSignals() {
  if (g_pipe[0] >= 0) return true;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  g_pipe = {fds[0], fds[1]};
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction previous {};
    if (sigaction(signo, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = NoteTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signo, &action, nullptr);
  }
  return true;
}

void OnTerminationRequest(QObject* context, std::function<void()> request) {
  if (g_pipe[0] < 0) return;
  auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, context, [request = std::move(request)] {
    std::array<unsigned char, 64> bytes{};
    bool came = false;
    while (read(g_pipe[0], bytes.data(), bytes.size()) > 0) came = true;
    if (came) request();
  });
}

}  // namespace platform
