// The system's ANSI code page of the target systems, 936 (GBK), for the 8-bit texts that the
// prefix encoding works on. The mapping is the system's own table, not ours (platform/os.h):
// glibc's iconv on Linux, WideCharToMultiByte on Windows.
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
