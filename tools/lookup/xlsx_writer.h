// Writes answer records into an Excel workbook (.xlsx) with libxlsxwriter, loaded when the first
// workbook is made, in its constant-memory mode: each row goes to the library's temporary file
// as it comes, so memory stays flat however many rows there are.
//
// The records arrive as the TSV that RecordWriter writes (OutputFormat::kXlsx), the header line
// first when there is one. Every field becomes a text cell, so that nothing that looks like a
// number (a phone number, postal code 010000, area code 010) turns into a float or loses a
// leading zero; an empty field is an empty cell. The header row is bold and frozen; the columns of
// a sheet's first row are formatted as text for what is typed into them later. A sheet holds
// `sheet_rows` rows, the header among them; the rows after them go on in the next sheet, under the
// header again.
//
// What a cell cannot hold is changed and counted, never dropped: a byte that is no UTF-8 and a
// character that XML forbids become U+FFFD; a literal "_xHHHH_" is escaped so that Excel shows it
// as written; a field longer than Excel's 32,767 characters is cut there. A record wider than a
// sheet (16,384 columns) stops the output with an error.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "tools/lookup/record_writer.h"

namespace lookup::cli {

class XlsxWriter final : public ByteSink {
 public:
  static constexpr std::uint32_t kSheetRows = 1048576;  // of an Excel worksheet
  static constexpr std::uint32_t kSheetColumns = 16384;
  static constexpr std::size_t kCellCharacters = 32767;

  // Makes the workbook that Close() writes to `path` (the library's own fopen: a path of the
  // caller's making). NotFound when libxlsxwriter cannot be loaded.
  static platform::Result<std::unique_ptr<XlsxWriter>> Create(
      const std::string& path, bool header, std::uint32_t sheet_rows = kSheetRows);
  ~XlsxWriter() override;
  XlsxWriter(const XlsxWriter&) = delete;
  XlsxWriter& operator=(const XlsxWriter&) = delete;

  // TSV lines, cut anywhere. The first failure sticks and is returned from then on.
  platform::Status Write(std::string_view bytes) override;
  // Writes the workbook's file; before this the file is not a workbook.
  platform::Status Close();

  const platform::Status& status() const { return status_; }
  std::uint32_t sheets() const { return sheets_; }
  std::uint64_t cells_cut() const { return cells_cut_; }            // longer than a cell holds
  std::uint64_t cells_replaced() const { return cells_replaced_; }  // characters replaced

 private:
  struct Library;
  struct Workbook;
  XlsxWriter(const Library& library, Workbook* workbook, bool header, std::uint32_t sheet_rows);

  platform::Status WriteLine(std::string_view line);
  // Reads the closed workbook back: every sheet whole, with the rows written to it.
  platform::Status Verify();
  platform::Status WriteRow(std::span<const std::string> cells, bool bold);
  // `columns`: how many get the text format.
  platform::Status NextSheet(std::size_t columns);
  // The cell text of one TSV field into `cell`: escapes undone, made fit for a cell.
  void CellText(std::string_view field, std::string& cell);

  const Library& library_;
  Workbook* workbook_;
  const bool header_;
  const std::uint32_t sheet_rows_;
  std::string partial_;  // a line not yet ended
  std::vector<std::string> header_cells_;
  bool header_seen_ = false;
  void* sheet_ = nullptr;  // lxw_worksheet
  std::uint32_t sheets_ = 0;
  std::uint32_t row_ = 0;                    // the next row of the sheet
  std::vector<std::uint64_t> rows_written_;  // per sheet, those with a cell
  std::string path_;
  std::vector<std::string> cells_;  // of the row being written
  std::uint64_t cells_cut_ = 0;
  std::uint64_t cells_replaced_ = 0;
  platform::Status status_;
  bool closed_ = false;
};

}  // namespace lookup::cli
