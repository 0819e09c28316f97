// kelmora-encode-phone IN OUT
//
// Reads data/phone.csv ("prefix,AttrID", one seven-digit prefix per line, ascending) and
// writes the CSV of table Phone ("AttrID,Mobile"), where Mobile is the prefix enciphered with
// the key text of this build. The plain prefixes are what the repository keeps, so that the
// key text stays a build setting; the database gets only the enciphered form.
//
// Every input line is checked (seven digits, a positive AttrID, ascending prefixes) and OUT is
// written whole or not at all, only when all is well, so a bad input never leaves a
// half-written table behind and whatever stands at a temporary name is never written through.

#include <cstddef>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "build_settings.h"
#include "crypto/Unit_DESCrypt.h"
#include "platform/jet/file.h"
#include "platform/os.h"
#include "platform/std_streams.h"

namespace {

constexpr std::string_view kInputHeader = "prefix,AttrID";
constexpr std::string_view kOutputHeader = "AttrID,Mobile";
constexpr std::size_t kPrefixDigits = 7;
constexpr std::size_t kMaxAttrIdDigits = 9;  // stays inside a Long Integer

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Checks one data line; on success `prefix` and `attr_id` view into `line`.
bool ParseLine(std::string_view line, std::string_view* prefix, std::string_view* attr_id,
               std::string* error) {
  const std::size_t comma = line.find(',');
  if (comma == std::string_view::npos || line.find(',', comma + 1) != std::string_view::npos) {
    *error = "expected two fields";
    return false;
  }
  *prefix = line.substr(0, comma);
  *attr_id = line.substr(comma + 1);
  if (prefix->size() != kPrefixDigits || !AllDigits(*prefix) || (*prefix)[0] != '1') {
    *error = "prefix is not seven digits starting with 1";
    return false;
  }
  if (attr_id->size() > kMaxAttrIdDigits || !AllDigits(*attr_id) || (*attr_id)[0] == '0') {
    *error = "AttrID is not a positive number without leading zeros";
    return false;
  }
  return true;
}

int Fail(const std::string& message) {
  platform::WriteText(platform::StdStream::kError, "kelmora-encode-phone: " + message + "\n");
  return 1;
}

int Run(int argc, char** argv) {
  // Test databases need rows in a chosen order, repeats included; the shipped table does not.
  const bool any_order = argc == 4 && std::string_view(argv[1]) == "--any-order";
  if (argc != 3 && !any_order) {
    platform::WriteText(platform::StdStream::kError,
                        "usage: kelmora-encode-phone [--any-order] IN OUT\n"
                        "  IN:  CSV \"prefix,AttrID\" of plain seven-digit prefixes, ascending\n"
                        "       (--any-order: kept in the given order, repeats allowed)\n"
                        "  OUT: CSV \"AttrID,Mobile\" for table Phone, prefixes enciphered\n"
                        "File names are UTF-8 (on Windows: taken from the command line as "
                        "Unicode).\n");
    return 2;
  }
  const std::string in_path = argv[any_order ? 2 : 1];
  const std::string out_path = argv[any_order ? 3 : 2];

  // Read whole and only when it is a regular file: a FIFO or a device would make the read
  // wait or never end.
  platform::Result<std::string> text = jet::ReadWholeFile(in_path);
  if (!text.ok()) return Fail(text.status().message());
  std::istringstream in(std::move(*text));
  std::ostringstream out;

  std::string line;
  std::size_t line_number = 0;
  std::string previous;
  std::size_t rows = 0;
  out << kOutputHeader << "\n";
  while (std::getline(in, line)) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line_number == 1) {
      if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);  // tolerate a byte order mark
      if (line != kInputHeader) {
        return Fail(in_path + ":1: header is not \"" + std::string(kInputHeader) + "\"");
      }
      continue;
    }
    if (line.empty()) {
      return Fail(in_path + ":" + std::to_string(line_number) + ": empty line");
    }
    std::string_view prefix;
    std::string_view attr_id;
    std::string error;
    if (!ParseLine(line, &prefix, &attr_id, &error)) {
      return Fail(in_path + ":" + std::to_string(line_number) + ": " + error);
    }
    // Same-length digit strings compare like their numbers.
    if (!any_order && !previous.empty() && std::string_view(previous) >= prefix) {
      return Fail(in_path + ":" + std::to_string(line_number) + ": prefix " + std::string(prefix) +
                  " is not above " + previous);
    }
    previous.assign(prefix);
    out << attr_id << "," << crypto::EncipherToHex(prefix, build_settings::kKeyText) << "\n";
    ++rows;
  }
  if (in.bad()) return Fail(in_path + ": read error");
  if (line_number == 0) return Fail(in_path + ": empty file, no header");
  if (rows == 0) return Fail(in_path + ": no prefixes");
  const std::string table = std::move(out).str();
  const platform::Status written = platform::os::WriteFileWhole(
      out_path, std::as_bytes(std::span<const char>(table.data(), table.size())));
  if (!written.ok()) return Fail(written.message());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return platform::RunTool(argc, argv, Run, "kelmora-encode-phone: ", 1);
}
