#include "platform/std_streams.h"

#include <cstdio>
#include <initializer_list>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace platform {

namespace {

std::FILE* StreamOf(StdStream stream) {
  switch (stream) {
    case StdStream::kInput:
      return stdin;
    case StdStream::kOutput:
      return stdout;
    case StdStream::kError:
      break;
  }
  return stderr;
}

}  // namespace

#ifdef _WIN32

bool IsTerminal(StdStream stream) { return _isatty(_fileno(StreamOf(stream))) != 0; }

void UseBinaryStdStreams() {
  for (StdStream s : {StdStream::kInput, StdStream::kOutput, StdStream::kError}) {
    _setmode(_fileno(StreamOf(s)), _O_BINARY);
  }
}

#else

bool IsTerminal(StdStream stream) { return ::isatty(::fileno(StreamOf(stream))) == 1; }

void UseBinaryStdStreams() {}

#endif

}  // namespace platform
