#include "tools/lookup/xlsx_writer.h"

#include <xlsxwriter.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <system_error>
#include <utility>

#include "platform/shared_library.h"
#include "tools/lookup/utf8.h"

namespace lookup::cli {

// The library's functions, by the types its header declares. Loaded on demand: linked in, the
// library and its dependencies would be loaded at every start, for a format few runs ask for.
struct XlsxWriter::Library {
  decltype(&::workbook_new_opt) workbook_new_opt;
  decltype(&::workbook_add_worksheet) workbook_add_worksheet;
  decltype(&::workbook_add_format) workbook_add_format;
  decltype(&::workbook_close) workbook_close;
  decltype(&::format_set_bold) format_set_bold;
  decltype(&::format_set_num_format) format_set_num_format;
  decltype(&::worksheet_write_string) worksheet_write_string;
  decltype(&::worksheet_set_column) worksheet_set_column;
  decltype(&::worksheet_freeze_panes) worksheet_freeze_panes;
  decltype(&::lxw_strerror) lxw_strerror;
  // zlib, which the library loads for itself: the workbook is read back with it.
  decltype(&::inflateInit2_) inflateInit2_;
  decltype(&::inflate) inflate;
  decltype(&::inflateEnd) inflateEnd;
  std::unique_ptr<platform::SharedLibrary> handle;
  std::unique_ptr<platform::SharedLibrary> zlib;
};

struct XlsxWriter::Workbook {
  lxw_workbook* book = nullptr;
  lxw_format* text = nullptr;
  lxw_format* bold = nullptr;
};

namespace {

constexpr char kLibraryName[] = KELMORA_XLSXWRITER_SONAME;

template <typename F>
bool Bind(const platform::SharedLibrary& library, const char* name, F& function) {
  void* address = library.Function(name);
  static_assert(sizeof(F) == sizeof(void*));
  std::memcpy(&function, &address, sizeof function);  // POSIX: a function's address is a void*
  return address != nullptr;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

platform::Result<std::unique_ptr<XlsxWriter>> XlsxWriter::Create(const std::string& path,
                                                                 bool header,
                                                                 std::uint32_t sheet_rows) {
  struct LoadedLibrary {
    platform::Status status;
    Library library;
  };
  // Once per process, and kept: the library's functions are called until the program ends.
  static const LoadedLibrary loaded = [] {
    LoadedLibrary l;
    platform::Result<std::unique_ptr<platform::SharedLibrary>> handle =
        platform::SharedLibrary::Open(kLibraryName);
    if (!handle.ok()) {
      l.status = platform::Status::NotFound(
          "--format xlsx needs libxlsxwriter (Debian package libxlsxwriter4): " +
          handle.status().message());
      return l;
    }
    const platform::SharedLibrary& h = **handle;
    Library& f = l.library;
    const bool all = Bind(h, "workbook_new_opt", f.workbook_new_opt) &&
                     Bind(h, "workbook_add_worksheet", f.workbook_add_worksheet) &&
                     Bind(h, "workbook_add_format", f.workbook_add_format) &&
                     Bind(h, "workbook_close", f.workbook_close) &&
                     Bind(h, "format_set_bold", f.format_set_bold) &&
                     Bind(h, "format_set_num_format", f.format_set_num_format) &&
                     Bind(h, "worksheet_write_string", f.worksheet_write_string) &&
                     Bind(h, "worksheet_set_column", f.worksheet_set_column) &&
                     Bind(h, "worksheet_freeze_panes", f.worksheet_freeze_panes) &&
                     Bind(h, "lxw_strerror", f.lxw_strerror);
    if (!all) {
      l.status = platform::Status::NotFound(std::string(kLibraryName) +
                                            " lacks a function that --format xlsx uses");
      return l;
    }
    platform::Result<std::unique_ptr<platform::SharedLibrary>> zlib =
        platform::SharedLibrary::Open("libz.so.1");
    if (!zlib.ok() || !Bind(**zlib, "inflateInit2_", f.inflateInit2_) ||
        !Bind(**zlib, "inflate", f.inflate) || !Bind(**zlib, "inflateEnd", f.inflateEnd)) {
      l.status = platform::Status::NotFound("--format xlsx needs zlib (libz.so.1)");
      return l;
    }
    f.handle = std::move(handle).value();
    f.zlib = std::move(zlib).value();
    return l;
  }();
  if (!loaded.status.ok()) return loaded.status;
  const Library& f = loaded.library;

  // The rows wait in a temporary file of the library's in the system's temporary folder
  // (TMPDIR), where the C library's tmpfile() alone would not look.
  std::error_code ec;
  std::string temp = std::filesystem::temp_directory_path(ec).string();
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = ec ? nullptr : temp.data();
  options.use_zip64 = LXW_TRUE;  // a sheet of a million long rows passes 4 GB before packing
  auto workbook = std::make_unique<Workbook>();
  workbook->book = f.workbook_new_opt(path.c_str(), &options);
  if (workbook->book == nullptr) {
    return platform::Status::IOError("cannot start the workbook (out of memory)");
  }
  workbook->text = f.workbook_add_format(workbook->book);
  workbook->bold = f.workbook_add_format(workbook->book);
  f.format_set_num_format(workbook->text, "@");
  f.format_set_num_format(workbook->bold, "@");
  f.format_set_bold(workbook->bold);
  auto writer = std::unique_ptr<XlsxWriter>(
      new XlsxWriter(f, workbook.release(), header, sheet_rows < 2 ? 2 : sheet_rows));
  writer->path_ = path;
  return writer;
}

XlsxWriter::XlsxWriter(const Library& library, Workbook* workbook, bool header,
                       std::uint32_t sheet_rows)
    : library_(library), workbook_(workbook), header_(header), sheet_rows_(sheet_rows) {}

XlsxWriter::~XlsxWriter() {
  // A workbook that was not closed still frees what the library holds; its file is the
  // caller's to remove.
  if (!closed_) (void)Close();
  delete workbook_;
}

platform::Status XlsxWriter::NextSheet(std::size_t columns) {
  sheet_ = library_.workbook_add_worksheet(workbook_->book, nullptr);
  if (sheet_ == nullptr) return platform::Status::IOError("cannot add a sheet to the workbook");
  ++sheets_;
  row_ = 0;
  rows_written_.push_back(0);
  auto* sheet = static_cast<lxw_worksheet*>(sheet_);
  // The columns of the sheet's first row only: a format on every column of the sheet makes
  // the library spend twice as long on each row.
  if (columns > 0) {
    (void)library_.worksheet_set_column(
        sheet, 0, static_cast<lxw_col_t>(std::min<std::size_t>(columns, kSheetColumns) - 1),
        LXW_DEF_COL_WIDTH, workbook_->text);
  }
  if (header_) {
    library_.worksheet_freeze_panes(sheet, 1, 0);
    return WriteRow(header_cells_, true);
  }
  return platform::Status::Ok();
}

platform::Status XlsxWriter::WriteRow(std::span<const std::string> cells, bool bold) {
  if (cells.size() > kSheetColumns) {
    return platform::Status::InvalidArgument("a record of " + std::to_string(cells.size()) +
                                             " columns does not fit a sheet of " +
                                             std::to_string(kSheetColumns) + " columns");
  }
  auto* sheet = static_cast<lxw_worksheet*>(sheet_);
  bool any = false;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (cells[c].empty()) continue;
    any = true;
    // Data cells without a format of their own: a string cell is text whatever its style,
    // and the style attribute on millions of cells costs time for nothing.
    const lxw_error e = library_.worksheet_write_string(
        sheet, row_, static_cast<lxw_col_t>(c), cells[c].c_str(), bold ? workbook_->bold : nullptr);
    if (e != LXW_NO_ERROR) {
      return platform::Status::IOError("sheet " + std::to_string(sheets_) + ", row " +
                                       std::to_string(row_ + 1) + ": " + library_.lxw_strerror(e));
    }
  }
  ++row_;
  if (any) ++rows_written_.back();
  return platform::Status::Ok();
}

void XlsxWriter::CellText(std::string_view field, std::string& cell) {
  cell.clear();
  std::size_t characters = 0;
  bool replaced = false;
  bool cut = false;
  auto put = [&](std::string_view text, std::size_t count) {
    if (characters + count > kCellCharacters) return cut = true, false;
    cell.append(text);
    characters += count;
    return true;
  };
  std::size_t i = 0;
  while (i < field.size() && !cut) {
    const char c = field[i];
    if (c == '\\' && i + 1 < field.size()) {  // the TSV escapes
      const char e = field[i + 1];
      put(e == 't' ? "\t" : e == 'n' ? "\n" : e == 'r' ? "\r" : "\\", 1);
      i += 2;
    } else if (c == '\0') {
      put("_x0000_", 1);  // as the library writes the other control characters
      ++i;
    } else if (c == '_' && i + 6 < field.size() && field[i + 1] == 'x' && IsHex(field[i + 2]) &&
               IsHex(field[i + 3]) && IsHex(field[i + 4]) && IsHex(field[i + 5]) &&
               field[i + 6] == '_') {
      // Excel reads "_xHHHH_" as the character U+HHHH; its own escape of "_" keeps the text.
      put("_x005F_", 7);
      ++i;
    } else {
      const auto n = static_cast<std::size_t>(std::max(
          0,
          Utf8Length(reinterpret_cast<const unsigned char*>(field.data() + i), field.size() - i)));
      std::string_view piece = field.substr(i, n == 0 ? 1 : n);
      // XML has no place for U+FFFE and U+FFFF, nor for a byte that is no UTF-8.
      if (n == 0 || piece == "\xEF\xBF\xBE" || piece == "\xEF\xBF\xBF") {
        replaced = true;
        piece = kReplacement;
      }
      // A character outside the BMP is two of the characters that Excel counts.
      put(piece, n == 4 ? 2 : 1);
      i += n == 0 ? 1 : n;
    }
  }
  if (cut) ++cells_cut_;
  if (replaced) ++cells_replaced_;
}

platform::Status XlsxWriter::WriteLine(std::string_view line) {
  // The cells' strings are kept from row to row: their memory is reused.
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    const std::string_view field =
        line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (count == cells_.size()) cells_.emplace_back();
    CellText(field, cells_[count++]);
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  const std::span<const std::string> cells(cells_.data(), count);
  if (header_ && !header_seen_) {
    header_seen_ = true;
    header_cells_.assign(cells.begin(), cells.end());
    return NextSheet(count);
  }
  if (sheet_ == nullptr || row_ >= sheet_rows_) {
    if (platform::Status s = NextSheet(std::max(count, header_cells_.size())); !s.ok()) return s;
  }
  return WriteRow(cells, false);
}

platform::Status XlsxWriter::Write(std::string_view bytes) {
  while (status_.ok() && !bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      partial_.append(bytes);
      break;
    }
    if (partial_.empty()) {
      status_ = WriteLine(bytes.substr(0, end));
    } else {
      partial_.append(bytes.substr(0, end));
      status_ = WriteLine(partial_);
      partial_.clear();
    }
    bytes.remove_prefix(end + 1);
  }
  return status_;
}

platform::Status XlsxWriter::Close() {
  if (closed_) return status_;
  closed_ = true;
  if (status_.ok() && !partial_.empty()) status_ = WriteLine(partial_);
  if (status_.ok() && sheet_ == nullptr) status_ = NextSheet(0);  // a workbook has a sheet
  const lxw_error e = library_.workbook_close(workbook_->book);
  workbook_->book = nullptr;
  if (status_.ok() && e != LXW_NO_ERROR) {
    status_ = platform::Status::IOError(std::string("cannot write the workbook: ") +
                                        library_.lxw_strerror(e));
  }
  if (status_.ok()) status_ = Verify();
  return status_;
}

namespace {

std::uint64_t Le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

// The library does not check its writes to the temporary file that holds the rows: on a full
// disk its sheets come out cut short, and it says nothing. So the workbook is read back: each
// sheet must hold the rows written to it and end whole. (A zip as the library writes it: one
// central directory, sizes in its zip64 fields when they do not fit 32 bits.)
platform::Status XlsxWriter::Verify() {
  const auto bad = [](const std::string& why) {
    return platform::Status::IOError("the workbook came out damaged (" + why +
                                     "): is the disk of the temporary folder full?");
  };
  std::ifstream in(path_, std::ios::binary);
  if (!in) return bad("cannot open it");
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(in.tellg());
  auto read = [&](std::uint64_t at, std::size_t n, std::vector<unsigned char>& out) {
    out.resize(n);
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    return at + n <= size &&
           in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
  };
  std::vector<unsigned char> tail;
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, 65557));
  if (!read(size - tail_size, tail_size, tail)) return bad("short");
  std::size_t eocd = tail.size() < 22 ? 0 : tail.size() - 22 + 1;
  while (eocd-- > 0 && Le(&tail[eocd], 4) != 0x06054b50) {
  }
  if (eocd == static_cast<std::size_t>(-1)) return bad("no zip directory");
  std::uint64_t entries = Le(&tail[eocd + 10], 2);
  std::uint64_t directory_size = Le(&tail[eocd + 12], 4);
  std::uint64_t directory_at = Le(&tail[eocd + 16], 4);
  if (entries == 0xFFFF || directory_size == 0xFFFFFFFF || directory_at == 0xFFFFFFFF) {
    if (eocd < 20 || Le(&tail[eocd - 20], 4) != 0x07064b50) return bad("no zip64 locator");
    std::vector<unsigned char> z;
    if (!read(Le(&tail[eocd - 20 + 8], 8), 56, z) || Le(z.data(), 4) != 0x06064b50) {
      return bad("no zip64 directory");
    }
    entries = Le(&z[32], 8);
    directory_size = Le(&z[40], 8);
    directory_at = Le(&z[48], 8);
  }
  std::vector<unsigned char> directory;
  if (directory_size > size || !read(directory_at, directory_size, directory)) {
    return bad("directory out of the file");
  }
  std::size_t sheets_seen = 0;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < entries; ++i) {
    if (at + 46 > directory.size() || Le(&directory[at], 4) != 0x02014b50) {
      return bad("directory entry");
    }
    const unsigned char* e = &directory[at];
    const std::size_t name_size = Le(e + 28, 2), extra_size = Le(e + 30, 2);
    const std::size_t comment_size = Le(e + 32, 2);
    if (at + 46 + name_size + extra_size + comment_size > directory.size()) {
      return bad("directory entry");
    }
    const std::string name(reinterpret_cast<const char*>(e + 46), name_size);
    std::uint64_t packed = Le(e + 20, 4), unpacked = Le(e + 24, 4), local = Le(e + 42, 4);
    for (std::size_t x = 0; x + 4 <= extra_size;) {  // zip64: the fields that overflowed
      const unsigned char* field = e + 46 + name_size + x;
      const std::size_t field_size = Le(field + 2, 2);
      if (x + 4 + field_size > extra_size) return bad("directory entry");
      if (Le(field, 2) == 1) {
        std::size_t f = 4;
        for (std::uint64_t* v : {&unpacked, &packed, &local}) {
          if (*v == 0xFFFFFFFF && f + 8 <= 4 + field_size) {
            *v = Le(field + f, 8);
            f += 8;
          }
        }
      }
      x += 4 + field_size;
    }
    at += 46 + name_size + extra_size + comment_size;
    unsigned sheet = 0;
    if (std::sscanf(name.c_str(), "xl/worksheets/sheet%u.xml", &sheet) != 1 || sheet == 0 ||
        sheet > rows_written_.size() ||
        name != "xl/worksheets/sheet" + std::to_string(sheet) + ".xml") {
      continue;
    }
    ++sheets_seen;
    std::vector<unsigned char> header;
    if (!read(local, 30, header) || Le(header.data(), 4) != 0x04034b50 || Le(&header[8], 2) != 8) {
      return bad(name + ": entry");
    }
    std::uint64_t data_at = local + 30 + Le(&header[26], 2) + Le(&header[28], 2);
    z_stream z{};
    if (library_.inflateInit2_(&z, -15, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK) {
      return platform::Status::IOError("the workbook cannot be read back: out of memory");
    }
    std::vector<unsigned char> packed_piece;
    std::vector<unsigned char> out(std::size_t{1} << 20);
    std::string carry;  // the last 4 bytes of the text so far: a "<row " may span two pieces
    std::string end;    // the last 16
    std::uint64_t rows = 0, total = 0;
    int result = Z_OK;
    while (result == Z_OK && packed > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(packed, 1 << 20));
      if (!read(data_at, n, packed_piece)) break;
      data_at += n;
      packed -= n;
      z.next_in = packed_piece.data();
      z.avail_in = static_cast<uInt>(n);
      while (result == Z_OK && (z.avail_in > 0 || z.avail_out == 0)) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        result = library_.inflate(&z, Z_NO_FLUSH);
        const std::size_t got = out.size() - z.avail_out;
        total += got;
        // Counted in what came with the last 4 bytes before it: a "<row " cut in two is
        // found once, and none is counted twice.
        carry.append(reinterpret_cast<const char*>(out.data()), got);
        for (std::size_t p = carry.find("<row "); p != std::string::npos;
             p = carry.find("<row ", p + 5)) {
          ++rows;
        }
        end.append(reinterpret_cast<const char*>(out.data()), got);
        end.erase(0, end.size() > 16 ? end.size() - 16 : 0);
        carry.erase(0, carry.size() > 4 ? carry.size() - 4 : 0);
        if (result == Z_BUF_ERROR) result = Z_OK;  // no progress possible until more input
        if (got == 0 && z.avail_in == 0) break;
      }
    }
    library_.inflateEnd(&z);
    if (result != Z_STREAM_END || total != unpacked) return bad(name + ": not whole");
    if (!end.ends_with("</worksheet>") || rows != rows_written_[sheet - 1]) {
      return bad(name + ": " + std::to_string(rows) + " rows of " +
                 std::to_string(rows_written_[sheet - 1]));
    }
  }
  if (sheets_seen != rows_written_.size()) return bad("a sheet is missing");
  return platform::Status::Ok();
}

}  // namespace lookup::cli
