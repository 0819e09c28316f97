# Build-time texts: the prefix key text, link addresses, chat numbers and the contact address.
# They are fixed when the program is built and reach the code through one generated header,
# build_settings.h, so that no value is written into a source file.

set(KELMORA_KEY_TEXT "k" CACHE STRING
    "Key text of the prefix encoding: exactly one 8-bit character")
set(KELMORA_URL_MAKER "https://halvoret.example" CACHE STRING "Maker's site (scheme and host)")
set(KELMORA_URL_OMBRISEL "https://ombrisel.example" CACHE STRING "Ombrisel partner site")
set(KELMORA_URL_PENDROWE "https://pendrowe.example" CACHE STRING "Pendrowe partner site")
set(KELMORA_URL_SHOPWEB "https://shop.halvoret.example/genuine" CACHE STRING
    "Shopping page of the 正品行货 button")
set(KELMORA_URL_SHOPHOT "https://shop.halvoret.example/hot-phones" CACHE STRING
    "Shopping page of the 热门手机 button and the customisation notices")
# The chat service gives out no number shorter than five digits: these defaults can never be a
# stranger's group or account. A real build sets its own.
set(KELMORA_QQ_GROUP "0000" CACHE STRING "Chat group number in the status bar (digits)")
set(KELMORA_QQ_CUSTOM "0001" CACHE STRING "Chat contact of the customisation notice")
set(KELMORA_MAIL_CONTACT "service@halvoret.example" CACHE STRING "Contact address on About")

# The application's title: the running program's name, the caption of every message box and
# the name of the desktop entry. Not a setting: the one place it is written.
set(KELMORA_APPLICATION_TITLE "Tovrane V1.0")

include(${CMAKE_CURRENT_LIST_DIR}/CheckBuildSettings.cmake)

set(KELMORA_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in"
               "${KELMORA_GENERATED_DIR}/build_settings.h" @ONLY)
add_library(kelmora_build_settings INTERFACE)
target_include_directories(kelmora_build_settings INTERFACE "${KELMORA_GENERATED_DIR}")
