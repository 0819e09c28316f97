// The system's ANSI code page of the target systems, 936 (GBK), for the 8-bit texts that the
// prefix encoding works on. Conversion goes through iconv so that the mapping is the C
// library's table, not ours.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace platform {

inline constexpr const char* kSystemCodePage = "CP936";

// UTF-8 text to code page 936. InvalidArgument when the input is not UTF-8 or holds a character
// that the code page cannot represent (no silent replacement by '?').
Result<std::string> ToSystemCodePage(std::string_view utf8);

}  // namespace platform
