// The one seam between Kelmora's core and the operating system: files read at an offset, the
// kind of a path, the file written whole or not at all, searching a block of bytes and the
// system's 8-bit code page. It is implemented twice, side by
// side: os_posix.cpp (Linux, the C library) and os_win32.cpp (Win32). The other interfaces that
// stand for the system have their two sides beside them: the held private folder and its users
// (private_folder.h, folder_use.h: os_posix_folders.cpp, os_win32_folders.cpp), the resource
// written to a file (data/res.h: os_posix_res.cpp, os_win32_res.cpp) and the standard streams
// (std_streams.h). These are the only files of the core that include a system header;
// everything above them is plain C++.
//
// Paths are UTF-8 text on both sides; the Windows side hands them to the UTF-16 calls, so any
// folder name works there, Chinese ones included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace platform::os {

// Bytes read at an offset, without a shared file position. Held by pointer: neither copyable
// nor movable.
class ReadableFile {
 public:
  ReadableFile() = default;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  virtual ~ReadableFile() = default;
  virtual std::uint64_t size() const = 0;
  // Copies the N bytes at OFFSET to DST. IOError if they cannot all be read. Safe to call from
  // several threads at once.
  virtual Status Read(std::uint64_t offset, std::size_t n, std::uint8_t* dst) const = 0;
};

// Opens the regular file PATH for reading. While it is open, other readers may open it too and
// the file may be deleted (on Windows: shared for reading and deleting); the handle is closed
// by the destructor. IOError when the file cannot be opened or is not a regular file: what
// stands there (a folder, a FIFO, a device) is refused before it is opened, as opening a FIFO
// waits for a writer and opening a device may act on it, and the kind is checked again on what
// was opened. Errors name the file as SHOWN (default: PATH), so that a tool can name it as its
// user gave it.
Result<std::unique_ptr<ReadableFile>> OpenForReading(const std::string& path,
                                                     const std::string& shown = {});

// Bytes read in order, to the end of what is read: a regular file until a read finds nothing
// more, whatever size it had when opened (files of /proc and /sys say 0, or change as they are
// read), a pipe, a terminal or a device until its writer is done. A read hands over what has
// arrived rather than wait for all it may take. Held by pointer.
class StreamReader {
 public:
  StreamReader() = default;
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;
  virtual ~StreamReader() = default;
  // Up to N bytes into DST: how many, 0 only at the end. IOError with the cause.
  virtual Result<std::size_t> Read(std::uint8_t* dst, std::size_t n) = 0;
  // True when a Read now would not wait: bytes or the end are at hand (always, for a regular
  // file). False when it may wait, or when that cannot be told.
  virtual bool Ready() { return false; }
};

// Opens PATH once for reading in order: whatever stands there, as a user who names a pipe or a
// device means it (a FIFO waits for its writer, as for any reader). A folder is refused. The
// IOError gives the cause alone ("cannot open: ..."), for the caller to put after the name it
// shows.
Result<std::unique_ptr<StreamReader>> OpenStream(const std::string& path);

#ifndef _WIN32
// Reads through the open descriptor FD, which the result then owns (closed also on failure):
// a file opened by whoever checked where it lies. IOError, naming SHOWN, when it is not a
// regular file.
Result<std::unique_ptr<ReadableFile>> AdoptForReading(int fd, const std::string& shown);
#endif

// Characters that end a folder's name in a path.
#ifdef _WIN32
inline constexpr const char* kPathSeparators = "\\/";
#else
inline constexpr const char* kPathSeparators = "/";
#endif

enum class FileKind { kMissing, kRegular, kFolder, kLink, kOther };

// What stands at PATH, without following a final symbolic link or reparse point (both are
// kLink). kMissing also when PATH cannot be examined at all.
FileKind KindOf(const std::string& path);

// The steps of one attempt at writing a file whole, as WholeFileWrite drives them, in one
// folder: names are entries of that folder (or, for the steps that work by path, paths). The
// system's own steps come from SystemFileWriteSteps(); tests wrap them to fail on purpose.
class FileWriteSteps {
 public:
  virtual ~FileWriteSteps() = default;
  // What stands at NAME, without following a final link (see KindOf).
  virtual FileKind Kind(const std::string& name) = 0;
  // Creates a new, empty file for writing that is to become TEMP_NAME; fails if anything stands
  // there. The file may have no name until FlushAndClose (POSIX: O_TMPFILE where the file
  // system has it), so that a process that is killed leaves nothing behind.
  virtual Status Create(const std::string& temp_name) = 0;
  // Writes some of BYTES (at least one) to the created file; returns how many.
  virtual Result<std::size_t> Write(std::span<const std::byte> bytes) = 0;
#ifndef _WIN32
  // Copies up to N bytes that lie in the open file FROM at OFFSET into the created file inside
  // the kernel (sendfile), without passing them through this process; returns how many.
  // NotSupported when the file system cannot: then the bytes are written from memory.
  virtual Result<std::size_t> Send(int from, std::int64_t offset, std::size_t n) {
    (void)from, (void)offset, (void)n;
    return Status::NotSupported("no copy inside the kernel");
  }
#endif
  // Puts the bytes written so far on the disk (fsync, FlushFileBuffers); the file stays open.
  virtual Status Flush() = 0;
  // Puts the file's bytes on the disk, gives it TEMP_NAME if it has no name yet, and closes it.
  virtual Status FlushAndClose(const std::string& temp_name) = 0;
  // Puts the closed TEMP_NAME in the place of NAME in one step; a link at NAME is replaced,
  // never written through (rename; MoveFileExW with replace and write-through).
  virtual Status Rename(const std::string& temp_name, const std::string& name) = 0;
  // Closes the file if it is still open and removes TEMP_NAME if the file got that name; the
  // outcome is not reported.
  virtual void Remove(const std::string& temp_name) = 0;
};

// Steps that take paths (relative ones from the working folder).
std::unique_ptr<FileWriteSteps> SystemFileWriteSteps();
#ifndef _WIN32
// Steps that take entries of the open folder FOLDER_FD (openat, linkat, renameat, unlinkat), so
// that the file goes into the folder that was opened and checked even if its path has come to
// name another one. FOLDER_FD stays the caller's and must outlive the steps.
std::unique_ptr<FileWriteSteps> SystemFileWriteSteps(int folder_fd);
#endif

// One attempt at writing a file whole or not at all: Begin creates a new temporary file in the
// target's folder, Append adds bytes, Commit flushes it to the disk and renames it over the
// target in one step. Afterwards the target holds either its old content or all of the bytes.
// An attempt that fails or is dropped before its Commit (Abandon, or the destructor) leaves
// nothing behind. Whatever stands at the target other than a regular file (a folder, a link, a
// reparse point) is refused, at Begin and again at Commit, and left alone. A file-size limit is
// reported like a full disk (SIGXFSZ is held off on POSIX while the steps live). Errors are
// IOError with the cause and name the file as SHOWN. The steps outlive the attempt. Not for
// two threads at once, but one thread may begin and append and another commit.
class WholeFileWrite {
 public:
  explicit WholeFileWrite(FileWriteSteps& steps) : steps_(steps) {}
  ~WholeFileWrite() { Abandon(); }
  WholeFileWrite(const WholeFileWrite&) = delete;
  WholeFileWrite& operator=(const WholeFileWrite&) = delete;

  // NAME is the target as the steps take it (an entry of their folder, or a path).
  Status Begin(const std::string& name, const std::string& shown);
  Status Append(std::span<const std::byte> bytes);
#ifndef _WIN32
  // Appends BYTES, which also lie in the open file FROM at OFFSET: sent inside the kernel where
  // the steps can, else written from memory.
  Status AppendFrom(int from, std::int64_t offset, std::span<const std::byte> bytes);
#endif
  // Puts what has been appended on the disk now, so that Commit has less to wait for.
  Status Flush();
  Status Commit();
  // Drops an attempt that has begun and not been committed; its temporary file goes.
  void Abandon();

 private:
  enum class State { kIdle, kOpen, kDone };
  Status Fail(const std::string& what, const Status& why);

  FileWriteSteps& steps_;
  State state_ = State::kIdle;
  std::string name_, shown_, temp_;
};

// Writes BYTES to PATH whole or not at all, as WholeFileWrite does; errors name PATH.
Status WriteFileWhole(const std::string& path, std::span<const std::byte> bytes);
Status WriteFileWhole(const std::string& path, std::span<const std::byte> bytes,
                      FileWriteSteps& steps);

// Whether ENTRY is a name that WholeFileWrite gives its temporary when it writes the file NAME
// of the same folder, so that what a process ended by force left there can be told apart.
bool IsTemporaryOf(std::string_view entry, std::string_view name);

// The first place where NEEDLE occurs in HAYSTACK, or nullptr. An empty needle is found at the
// start.
const char* FindBytes(std::string_view haystack, std::string_view needle);

#ifdef _WIN32
// UTF-8 text to UTF-16 for the wide Win32 calls, and back. Paths come from our own code and the
// command line, which the tools read as UTF-8; malformed text is refused (InvalidArgument)
// rather than bent into another name.
Result<std::wstring> ToUtf16(std::string_view utf8);
std::string FromUtf16(std::wstring_view utf16);
#endif

// UTF-8 text to the 8-bit code page 936 (GBK) with the system's own table: glibc's iconv on
// Linux, WideCharToMultiByte on Windows. InvalidArgument when the input is not UTF-8 or holds
// a character that the code page cannot represent (no silent replacement by '?').
Result<std::string> ToCodePage936(std::string_view utf8);

// GB18030 bytes (which hold GBK and GB2312, code page 936's text) to UTF-8 with the system's own
// table, piece by piece as a stream arrives: glibc's iconv on Linux, MultiByteToWideChar with
// code page 54936 on Windows. One per stream; not for two threads at once.
class Gb18030ToUtf8 {
 public:
  Gb18030ToUtf8() = default;
  Gb18030ToUtf8(const Gb18030ToUtf8&) = delete;
  Gb18030ToUtf8& operator=(const Gb18030ToUtf8&) = delete;
  virtual ~Gb18030ToUtf8() = default;

  enum class Stop {
    kAll,      // IN is converted to its end
    kInvalid,  // before a byte sequence that is no GB18030 character
    kCutOff,   // before a sequence that IN ends inside of (more bytes may complete it)
    kFull,     // before a character that OUT has no room left for
  };
  struct Step {
    std::size_t read = 0;
    std::size_t written = 0;
    Stop stop = Stop::kAll;
  };
  // Converts as much of IN as it can into OUT.
  virtual Step Convert(std::string_view in, std::span<char> out) = 0;
};

// NotSupported when the system has no such conversion.
Result<std::unique_ptr<Gb18030ToUtf8>> OpenGb18030ToUtf8();

}  // namespace platform::os
