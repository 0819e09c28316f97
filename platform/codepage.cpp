#include "platform/codepage.h"

#include "platform/os.h"

namespace platform {

Result<std::string> ToSystemCodePage(std::string_view utf8) { return os::ToCodePage936(utf8); }

}  // namespace platform
