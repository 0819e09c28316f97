// The process's standard streams as the command-line tools need them: whether one is a terminal
// (a progress line is for a person watching, never for a file or a pipe), and raw bytes in and
// out (no line-end translation, no end-of-file byte on systems that have one).
#pragma once

namespace platform {

enum class StdStream { kInput, kOutput, kError };

bool IsTerminal(StdStream stream);

// Call before the first read or write.
void UseBinaryStdStreams();

}  // namespace platform
