#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace platform {

Result<std::string> ToSystemCodePage(std::string_view utf8) {
  iconv_t cd = iconv_open(kSystemCodePage, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return Status::NotSupported(std::string("no iconv conversion from UTF-8 to ") +
                                kSystemCodePage);
  }
  // GBK needs at most two bytes per character, and UTF-8 at least one: 2n + 8 always suffices.
  std::vector<char> out(2 * utf8.size() + 8);
  std::vector<char> in(utf8.begin(), utf8.end());
  char* in_ptr = in.data();
  std::size_t in_left = in.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  const std::size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  const int error = errno;
  iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) {
    const std::size_t at = in.size() - in_left;
    if (error == EILSEQ) {
      return Status::InvalidArgument("character at byte " + std::to_string(at) +
                                     " has no form in code page 936");
    }
    return Status::InvalidArgument("text is cut off at byte " + std::to_string(at));
  }
  return std::string(out.data(), out.size() - out_left);
}

}  // namespace platform
