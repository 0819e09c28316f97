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

// The steps of one attempt at writing a file whole, as WriteFileWhole drives them. The system's
// own steps come from SystemFileWriteSteps(); tests wrap them to fail on purpose.
class FileWriteSteps {
 public:
  virtual ~FileWriteSteps() = default;
  // Creates TEMP_PATH as a new, empty file for writing; fails if anything stands there.
  virtual Status Create(const std::string& temp_path) = 0;
  // Writes some of BYTES (at least one) to the created file; returns how many.
  virtual Result<std::size_t> Write(std::span<const std::byte> bytes) = 0;
  // Puts the file's bytes on the disk (fsync, FlushFileBuffers) and closes it.
  virtual Status FlushAndClose() = 0;
  // Puts the closed TEMP_PATH in the place of PATH in one step; a link at PATH is replaced,
  // never written through (rename; MoveFileExW with replace and write-through).
  virtual Status Rename(const std::string& temp_path, const std::string& path) = 0;
  // Closes the file if it is still open and removes TEMP_PATH; the outcome is not reported.
  virtual void Remove(const std::string& temp_path) = 0;
};

std::unique_ptr<FileWriteSteps> SystemFileWriteSteps();

// Writes BYTES to PATH whole or not at all: into a new temporary file in PATH's folder, flushed
// to the disk, then renamed over PATH in one step. Afterwards PATH holds either its old content
// or all of BYTES, and no temporary file is left behind. Whatever stands at PATH other than a
// regular file (a folder, a link, a reparse point) is refused and left alone. A file-size limit
// is reported like a full disk (SIGXFSZ is held off on POSIX). IOError with the cause otherwise.
Status WriteFileWhole(const std::string& path, std::span<const std::byte> bytes);
Status WriteFileWhole(const std::string& path, std::span<const std::byte> bytes,
                      FileWriteSteps& steps);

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

}  // namespace platform::os
