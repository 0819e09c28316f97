// The process's standard streams and command line as the command-line tools need them: whether
// a stream is a terminal (a progress line is for a person watching, never for a file or a
// pipe), raw bytes in and out (no line-end translation, no end-of-file byte on systems that
// have one), standard input read as it arrives, standard output written without a buffer of
// the C library's, the arguments as UTF-8 text, and text that reaches a Windows console as
// characters.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"
#include "platform/status.h"

namespace platform {

enum class StdStream { kInput, kOutput, kError };

bool IsTerminal(StdStream stream);

// Whether two of the streams lead to the same open file, terminal or console (POSIX: the same
// device and inode), so that what is written to one lands among what is written to the other.
bool SameFile(StdStream a, StdStream b);

// Call before the first read or write.
void UseBinaryStdStreams();

// The program's arguments as UTF-8 text, its own name first, for main(argc, argv) to hand on in
// place of its own. On Windows the char arguments are in the ANSI code page, which turns 号码.txt
// into ??.txt and may bend a full-width or look-alike character into an ASCII one ('－' into an
// option's '-'), so they are read again from the UTF-16 command line (a lone surrogate becomes
// U+FFFD). Elsewhere they are ARGV as given.
class Utf8Arguments {
 public:
  Utf8Arguments(int argc, char** argv);
  Utf8Arguments(const Utf8Arguments&) = delete;
  Utf8Arguments& operator=(const Utf8Arguments&) = delete;

  int argc() const { return static_cast<int>(texts_.size()); }
  // Null-terminated like main's own, valid while this object lives.
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// The entry of a command-line tool: RUN gets the program's arguments as UTF-8 (Utf8Arguments)
// and raw standard streams (UseBinaryStdStreams). Whatever it lets escape ends in one line on
// standard error, PREFIX followed by the cause ("not enough memory", the exception's text,
// "unexpected failure"), and FAILURE_STATUS: never in an abort that would leave a pipeline
// guessing.
int RunTool(int argc, char** argv, int (*run)(int argc, char** argv), std::string_view prefix,
            int failure_status);

// Writes the UTF-8 TEXT to standard output or standard error; false when not all of it could
// be written. A Windows console gets it as characters (WriteConsoleW), so that Chinese shows
// whatever the console's code page; a file or a pipe gets the UTF-8 bytes, as on every other
// system. The stream's C buffer is flushed first, so that the two kinds of writing keep their
// order.
bool WriteText(StdStream stream, std::string_view text);

// Opens the file named by the UTF-8 PATH with the C library's modes ("rb"); on Windows through
// the UTF-16 name. Null with errno set when it cannot.
std::FILE* OpenStdioFile(const std::string& path, const char* mode);

// Standard input, read in order (see os::StreamReader); it stays open.
std::unique_ptr<os::StreamReader> StandardInput();

// Writes all of BYTES to standard output, or IOError with the cause. A file-size limit (ulimit
// -f) is reported like a full disk, not by the signal that would end the process without a word
// (POSIX: SIGXFSZ is held off from the first call on). A Windows console gets the UTF-8 bytes
// as characters, as WriteText gives them.
Status WriteStandardOutput(std::string_view bytes);

}  // namespace platform
