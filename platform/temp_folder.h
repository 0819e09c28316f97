// A new folder of this user's alone in the system's temporary folder, for files that a library
// writes by path: nobody else can put a file or a link in their place first.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace platform {

// Creates "<TMPDIR or /tmp>/<prefix>XXXXXX" with a random tail, open to this user alone
// (mkdtemp). The caller removes it. IOError with the cause when it cannot be made.
Result<std::string> MakeTemporaryFolder(std::string_view prefix);

}  // namespace platform
