// The operating-system seam on Windows: Win32 calls only, paths as UTF-16. Only this file and
// os_posix.cpp include system headers.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// CommandLineToArgvW.
#include <shellapi.h>
// The C runtime's descriptors of the standard streams.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/os.h"
#include "platform/std_streams.h"

namespace platform::os {
namespace {

// The code point that starts at utf8[at] and its length in bytes, or length 0 when the bytes
// there are no well-formed UTF-8 (overlong forms and surrogates included), and length -1 when
// the text ends inside the character.
struct Decoded {
  char32_t cp = 0;
  int length = 0;
};

Decoded DecodeUtf8(std::string_view utf8, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  int length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return {};
  }
  for (int i = 1; i < length; ++i) {
    if (at + static_cast<std::size_t>(i) >= utf8.size()) return {0, -1};
    const unsigned char next = byte(at + static_cast<std::size_t>(i));
    if ((next & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, length};
}

}  // namespace

Result<std::wstring> ToUtf16(std::string_view utf8) {
  std::wstring wide;
  wide.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const Decoded d = DecodeUtf8(utf8, at);
    if (d.length <= 0) return Status::InvalidArgument("not UTF-8 text: " + std::string(utf8));
    if (d.cp >= 0x10000) {
      wide.push_back(static_cast<wchar_t>(0xD800 + ((d.cp - 0x10000) >> 10)));
      wide.push_back(static_cast<wchar_t>(0xDC00 + ((d.cp - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(static_cast<wchar_t>(d.cp));
    }
    at += static_cast<std::size_t>(d.length);
  }
  return wide;
}

std::string FromUtf16(std::wstring_view utf16) {
  if (utf16.empty()) return "";
  const int length = static_cast<int>(utf16.size());
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
  if (n > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, out.data(), n, nullptr, nullptr);
  }
  return out;
}

namespace {

Result<std::wstring> Widen(std::string_view utf8) { return ToUtf16(utf8); }

// The system's text for ERR, in UTF-8, without the trailing line break.
std::string ErrorText(DWORD err) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n > 0 ? FromUtf16(std::wstring_view(buffer, n)) : "";
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text.empty() ? "Windows error " + std::to_string(err) : text;
}

class Win32File final : public ReadableFile {
 public:
  Win32File(HANDLE handle, std::uint64_t size, std::string path)
      : handle_(handle), size_(size), path_(std::move(path)) {}
  ~Win32File() override { ::CloseHandle(handle_); }
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;

  std::uint64_t size() const override { return size_; }

  // Each call names its own offset, so calls from several threads do not disturb each other.
  Status Read(std::uint64_t offset, std::size_t n, std::uint8_t* dst) const override {
    if (offset > size_ || n > size_ - offset) {
      return Status::IOError("read past the end of " + path_);
    }
    while (n > 0) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
      DWORD got = 0;
      if (!::ReadFile(handle_, dst, want, &got, &at)) {
        return Status::IOError("cannot read " + path_ + ": " + ErrorText(::GetLastError()));
      }
      if (got == 0) return Status::IOError("cannot read " + path_ + ": file shrank");
      dst += got;
      offset += got;
      n -= got;
    }
    return Status::Ok();
  }

 private:
  HANDLE handle_;
  std::uint64_t size_;
  std::string path_;
};

}  // namespace

namespace {

class Win32Stream final : public StreamReader {
 public:
  Win32Stream(HANDLE handle, bool owned) : handle_(handle), owned_(owned) {
    DWORD mode = 0;
    console_ = ::GetConsoleMode(handle, &mode) != 0;
  }
  ~Win32Stream() override {
    if (owned_) ::CloseHandle(handle_);
  }

  Result<std::size_t> Read(std::uint8_t* dst, std::size_t n) override {
    if (ended_) return std::size_t{0};
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    if (!::ReadFile(handle_, dst, want, &got, nullptr)) {
      const DWORD err = ::GetLastError();
      // A pipe whose writer is done ends so.
      if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return std::size_t{0};
      return Status::IOError(ErrorText(err));
    }
    // Typed at a console, Ctrl+Z at the start of a line ends the input, as everywhere there.
    if (console_ && got > 0 && dst[0] == 0x1A) {
      ended_ = true;
      return std::size_t{0};
    }
    return static_cast<std::size_t>(got);
  }

  bool Ready() override {
    if (ended_) return true;
    switch (::GetFileType(handle_)) {
      case FILE_TYPE_DISK:
        return true;
      case FILE_TYPE_PIPE: {
        DWORD available = 0;
        if (!::PeekNamedPipe(handle_, nullptr, 0, nullptr, &available, nullptr)) {
          return ::GetLastError() == ERROR_BROKEN_PIPE;  // the writer is done: the end
        }
        return available > 0;
      }
      default:
        return false;  // a console waits for a line
    }
  }

 private:
  HANDLE handle_;
  bool owned_;
  bool console_ = false;
  bool ended_ = false;
};

}  // namespace

Result<std::unique_ptr<StreamReader>> OpenStream(const std::string& path) {
  Result<std::wstring> wide = Widen(path);
  if (!wide.ok()) return Status::IOError("cannot open: the name is not UTF-8 text");
  const HANDLE handle = ::CreateFileW(wide->c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (KindOf(path) == FileKind::kFolder) return Status::IOError("cannot read: is a folder");
    return Status::IOError("cannot open: " + ErrorText(err));
  }
  return std::unique_ptr<StreamReader>(std::make_unique<Win32Stream>(handle, true));
}

FileKind KindOf(const std::string& path) {
  Result<std::wstring> wide = Widen(path);
  if (!wide.ok()) return FileKind::kMissing;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) {
    return FileKind::kMissing;
  }
  const DWORD attributes = data.dwFileAttributes;
  // Symbolic links and junctions alike: a file step would go somewhere else.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileKind::kLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::kFolder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return FileKind::kOther;
  return FileKind::kRegular;
}

namespace {

// The steps by path: a Windows folder held open (PrivateFolder) reaches its entries by path too.
class Win32WriteSteps final : public FileWriteSteps {
 public:
  ~Win32WriteSteps() override {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }

  FileKind Kind(const std::string& path) override { return KindOf(path); }

  Status Create(const std::string& temp_path) override {
    Result<std::wstring> wide = Widen(temp_path);
    if (!wide.ok()) return wide.status();
    // No sharing: nobody reads a half-written file. CREATE_NEW never opens what stands there.
    handle_ = ::CreateFileW(wide->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) return Status::IOError(ErrorText(::GetLastError()));
    return Status::Ok();
  }

  Result<std::size_t> Write(std::span<const std::byte> bytes) override {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle_, bytes.data(), want, &written, nullptr)) {
      return Status::IOError(ErrorText(::GetLastError()));
    }
    return static_cast<std::size_t>(written);
  }

  Status Flush() override {
    if (!::FlushFileBuffers(handle_)) return Status::IOError(ErrorText(::GetLastError()));
    return Status::Ok();
  }

  // The file has had its name since Create.
  Status FlushAndClose(const std::string&) override {
    const bool flushed = ::FlushFileBuffers(handle_) != 0;
    const DWORD flush_error = ::GetLastError();
    const bool closed = ::CloseHandle(handle_) != 0;
    const DWORD close_error = ::GetLastError();
    handle_ = INVALID_HANDLE_VALUE;
    if (!flushed) return Status::IOError(ErrorText(flush_error));
    if (!closed) return Status::IOError(ErrorText(close_error));
    return Status::Ok();
  }

  Status Rename(const std::string& temp_path, const std::string& path) override {
    Result<std::wstring> from = Widen(temp_path);
    Result<std::wstring> to = Widen(path);
    if (!from.ok()) return from.status();
    if (!to.ok()) return to.status();
    // A reparse point at PATH is replaced as an entry, not followed.
    if (!::MoveFileExW(from->c_str(), to->c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return Status::IOError(ErrorText(::GetLastError()));
    }
    return Status::Ok();
  }

  void Remove(const std::string& temp_path) override {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (Result<std::wstring> wide = Widen(temp_path); wide.ok()) (void)::DeleteFileW(wide->c_str());
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<FileWriteSteps> SystemFileWriteSteps() {
  return std::make_unique<Win32WriteSteps>();
}

Result<std::unique_ptr<ReadableFile>> OpenForReading(const std::string& path,
                                                     const std::string& shown) {
  const std::string& name = shown.empty() ? path : shown;
  Result<std::wstring> wide = Widen(path);
  if (!wide.ok()) return Status::IOError(name + ": " + wide.status().message());
  // A folder is refused before the open; a device or pipe name (\\.\..., CON) is not a disk
  // file and is refused after it, before anything is read.
  const DWORD attributes = ::GetFileAttributesW(wide->c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Status::IOError(name + ": is a folder, not a file");
  }
  const HANDLE handle =
      ::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return Status::IOError(name + ": " + ErrorText(::GetLastError()));
  }
  const DWORD type = ::GetFileType(handle);
  BY_HANDLE_FILE_INFORMATION info{};
  if (type != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(handle);
    return Status::IOError(name + (type == FILE_TYPE_CHAR   ? ": is a character device, not a file"
                                   : type == FILE_TYPE_PIPE ? ": is a pipe, not a file"
                                                            : ": is not a regular file"));
  }
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return std::unique_ptr<ReadableFile>(new Win32File(handle, size, name));
}

const char* FindBytes(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return haystack.data();
  if (needle.size() > haystack.size()) return nullptr;
  // memchr for the first byte, then memcmp: the C runtime has no memmem.
  const char first = needle.front();
  const char* at = haystack.data();
  const char* const last = haystack.data() + (haystack.size() - needle.size());
  while (at <= last) {
    at = static_cast<const char*>(std::memchr(at, first, static_cast<std::size_t>(last - at) + 1));
    if (at == nullptr) return nullptr;
    if (std::memcmp(at + 1, needle.data() + 1, needle.size() - 1) == 0) return at;
    ++at;
  }
  return nullptr;
}

Result<std::string> ToCodePage936(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const Decoded d = DecodeUtf8(utf8, at);
    if (d.length == -1) {
      return Status::InvalidArgument("text is cut off at byte " + std::to_string(at));
    }
    if (d.length == 0) {
      return Status::InvalidArgument("character at byte " + std::to_string(at) +
                                     " has no form in code page 936");
    }
    if (d.cp < 0x80) {
      out.push_back(static_cast<char>(d.cp));
    } else {
      wchar_t units[2];
      int n = 1;
      if (d.cp >= 0x10000) {
        units[0] = static_cast<wchar_t>(0xD800 + ((d.cp - 0x10000) >> 10));
        units[1] = static_cast<wchar_t>(0xDC00 + ((d.cp - 0x10000) & 0x3FF));
        n = 2;
      } else {
        units[0] = static_cast<wchar_t>(d.cp);
      }
      char bytes[8];
      BOOL used_default = FALSE;
      // Without WC_NO_BEST_FIT_CHARS a character outside the code page would come back as a
      // look-alike or '?', and the search would run for a different prefix.
      const int got = ::WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, units, n, bytes,
                                            sizeof bytes, nullptr, &used_default);
      if (got <= 0 || used_default) {
        return Status::InvalidArgument("character at byte " + std::to_string(at) +
                                       " has no form in code page 936");
      }
      out.append(bytes, static_cast<std::size_t>(got));
    }
    at += static_cast<std::size_t>(d.length);
  }
  return out;
}

namespace {

// The length of the GB18030 sequence at IN's start by its form alone (1, 2 or 4 bytes), 0 when
// it is no sequence, -1 when IN ends inside it. Which characters the forms stand for is the
// system's table, asked below.
int Gb18030Length(std::string_view in) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  if (lead == 0x80 || lead == 0xFF) return 0;
  if (in.size() < 2) return -1;
  const unsigned char second = byte(1);
  if (second >= 0x30 && second <= 0x39) {
    if (in.size() < 3) return -1;
    if (byte(2) < 0x81 || byte(2) > 0xFE) return 0;
    if (in.size() < 4) return -1;
    return byte(3) >= 0x30 && byte(3) <= 0x39 ? 4 : 0;
  }
  return (second >= 0x40 && second <= 0x7E) || (second >= 0x80 && second <= 0xFE) ? 2 : 0;
}

class Win32Gb18030 final : public Gb18030ToUtf8 {
 public:
  explicit Win32Gb18030(unsigned code_page) : code_page_(code_page) {}

  Step Convert(std::string_view in, std::span<char> out) override {
    Step step;
    while (step.read < in.size()) {
      // A run of whole sequences whose UTF-8 surely fits: at most 3 bytes for 2 in.
      const std::size_t room = out.size() - step.written;
      std::size_t run = 0;
      Stop stop = Stop::kAll;
      while (step.read + run < in.size() && (run + 4) * 3 / 2 <= room) {
        const int n = Gb18030Length(in.substr(step.read + run));
        if (n <= 0) {
          stop = n == 0 ? Stop::kInvalid : Stop::kCutOff;
          break;
        }
        run += static_cast<std::size_t>(n);
      }
      if (run == 0) {
        step.stop = stop == Stop::kAll ? Stop::kFull : stop;
        return step;
      }
      const std::size_t done = ConvertRun(in.substr(step.read, run), out.subspan(step.written));
      if (done == 0) {
        // A sequence of the right form that the table does not know: found one at a time.
        std::size_t at = 0;
        while (at < run) {
          const auto n = static_cast<std::size_t>(Gb18030Length(in.substr(step.read + at)));
          const std::size_t one =
              ConvertRun(in.substr(step.read + at, n), out.subspan(step.written));
          if (one == 0) {
            step.read += at;
            step.stop = Stop::kInvalid;
            return step;
          }
          step.written += one;
          at += n;
        }
      } else {
        step.written += done;
      }
      step.read += run;
      if (stop != Stop::kAll) {
        step.stop = stop;
        return step;
      }
    }
    return step;
  }

 private:
  // The UTF-8 of whole sequences; 0 when one of them is no character.
  std::size_t ConvertRun(std::string_view in, std::span<char> out) {
    wide_.resize(in.size());
    const int units = ::MultiByteToWideChar(code_page_, MB_ERR_INVALID_CHARS, in.data(),
                                            static_cast<int>(in.size()), wide_.data(),
                                            static_cast<int>(wide_.size()));
    if (units <= 0) return 0;
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide_.data(), units, out.data(),
                                            static_cast<int>(out.size()), nullptr, nullptr);
    return bytes <= 0 ? 0 : static_cast<std::size_t>(bytes);
  }

  const unsigned code_page_;
  std::vector<wchar_t> wide_;
};

}  // namespace

Result<std::unique_ptr<Gb18030ToUtf8>> OpenGb18030ToUtf8() {
  // Asked by converting a character ("电"). A system without code page 54936 (wine 8 has none)
  // still has 936, GBK: the two-byte half of GB18030, which is what spreadsheets write; its
  // four-byte sequences are then no text.
  for (const unsigned code_page : {54936u, 936u}) {
    wchar_t probe[2];
    if (::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, "\xB5\xE7", 2, probe, 2) == 1 &&
        probe[0] == 0x7535) {
      return std::unique_ptr<Gb18030ToUtf8>(std::make_unique<Win32Gb18030>(code_page));
    }
  }
  return Status::NotSupported("the system has neither code page 54936 (GB18030) nor 936 (GBK)");
}

}  // namespace platform::os

namespace platform {
namespace {

std::FILE* FileOf(StdStream stream) {
  return stream == StdStream::kInput ? stdin : stream == StdStream::kOutput ? stdout : stderr;
}

int DescriptorOf(StdStream stream) { return _fileno(FileOf(stream)); }

// How many of the bytes of TEXT form whole UTF-8 characters: a character cut off at the end is
// left for the next write, so that text written in pieces reaches a console whole. Bytes that
// are no UTF-8 at all count as whole (the conversion shows them as U+FFFD).
std::size_t WholeCharacters(std::string_view text) {
  const std::size_t size = text.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(text[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? size - back : size;
  }
  return size;
}

// Writes UTF-16 text to a console in pieces that every version of the console takes.
bool WriteConsoleText(HANDLE console, std::wstring_view text) {
  constexpr std::size_t kPiece = 8192;
  while (!text.empty()) {
    const DWORD n = static_cast<DWORD>(std::min(text.size(), kPiece));
    DWORD written = 0;
    if (!::WriteConsoleW(console, text.data(), n, &written, nullptr) || written == 0) {
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}

HANDLE HandleOf(StdStream stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(DescriptorOf(stream)));
}

}  // namespace

bool IsTerminal(StdStream stream) { return _isatty(DescriptorOf(stream)) != 0; }

bool SameFile(StdStream a, StdStream b) {
  const HANDLE ha = HandleOf(a);
  const HANDLE hb = HandleOf(b);
  if (ha == INVALID_HANDLE_VALUE || hb == INVALID_HANDLE_VALUE) return false;
  // A process has one console: two of its handles show on the same window.
  DWORD mode = 0;
  if (::GetConsoleMode(ha, &mode) && ::GetConsoleMode(hb, &mode)) return true;
  BY_HANDLE_FILE_INFORMATION ia{};
  BY_HANDLE_FILE_INFORMATION ib{};
  return ::GetFileInformationByHandle(ha, &ia) && ::GetFileInformationByHandle(hb, &ib) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

// Without this the C runtime turns "\n" into "\r\n" and stops reading at a 0x1A byte.
void UseBinaryStdStreams() {
  for (StdStream s : {StdStream::kInput, StdStream::kOutput, StdStream::kError}) {
    _setmode(DescriptorOf(s), _O_BINARY);
  }
}

Utf8Arguments::Utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide != nullptr) {
    for (int i = 0; i < count; ++i) texts_.push_back(os::FromUtf16(wide[i]));
    ::LocalFree(wide);
  } else {
    texts_.assign(argv, argv + argc);
  }
  for (std::string& text : texts_) pointers_.push_back(text.data());
  pointers_.push_back(nullptr);
}

bool WriteText(StdStream stream, std::string_view text) {
  std::FILE* file = FileOf(stream);
  HANDLE handle =
      ::GetStdHandle(stream == StdStream::kError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) {
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
  }
  if (std::fflush(file) != 0) return false;
  // What a previous write left of a character cut in two, per stream.
  static std::string held[2];
  std::string& pending = held[stream == StdStream::kError ? 1 : 0];
  pending.append(text);
  const std::size_t whole = WholeCharacters(pending);
  if (whole == 0) return true;
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, pending.data(), static_cast<int>(whole), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, pending.data(), static_cast<int>(whole), wide.data(), n);
  }
  pending.erase(0, whole);
  return WriteConsoleText(handle, wide);
}

std::FILE* OpenStdioFile(const std::string& path, const char* mode) {
  const Result<std::wstring> wide_path = os::ToUtf16(path);
  const Result<std::wstring> wide_mode = os::ToUtf16(mode);
  if (!wide_path.ok() || !wide_mode.ok()) {
    errno = EINVAL;
    return nullptr;
  }
  return ::_wfopen(wide_path->c_str(), wide_mode->c_str());
}

std::unique_ptr<os::StreamReader> StandardInput() {
  return std::make_unique<os::Win32Stream>(HandleOf(StdStream::kInput), false);
}

Status WriteStandardOutput(std::string_view bytes) {
  const HANDLE out = HandleOf(StdStream::kOutput);
  DWORD mode = 0;
  if (::GetConsoleMode(out, &mode)) {
    if (!WriteText(StdStream::kOutput, bytes)) {
      return Status::IOError(os::ErrorText(::GetLastError()));
    }
    return Status::Ok();
  }
  while (!bytes.empty()) {
    DWORD wrote = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(out, bytes.data(), want, &wrote, nullptr)) {
      return Status::IOError(os::ErrorText(::GetLastError()));
    }
    if (wrote == 0) return Status::IOError("the output takes no more bytes");
    bytes.remove_prefix(wrote);
  }
  return Status::Ok();
}

}  // namespace platform
