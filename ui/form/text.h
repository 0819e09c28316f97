// UTF-8 <-> UTF-16 for window texts. Controls hold UTF-16, the desktop calls take UTF-8. A
// control can hold what is not valid UTF-16 (an unpaired surrogate pasted in), and that must
// not end a handler: such a unit becomes U+FFFD, as it would on screen.
#pragma once

#include <string>
#include <string_view>

namespace ui {

std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);

}  // namespace ui
