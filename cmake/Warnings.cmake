# Applied to every target of ours; third-party headers come in as SYSTEM.
# The C++-only ones are kept from C files (the C API's header check), in their old places.
set(_cxx $<COMPILE_LANGUAGE:CXX>)
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow $<${_cxx}:-Wnon-virtual-dtor>
                    $<${_cxx}:-Wold-style-cast> -Wcast-align $<${_cxx}:-Woverloaded-virtual>
                    -Wformat=2 -Wimplicit-fallthrough)
if(KELMORA_WERROR)
  add_compile_options(-Werror)
endif()
if(KELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# GCC 12 at -O2 and above reports copies and compares inside libstdc++'s own string and
# algorithm code that cannot happen (GCC bugs 105329, 105651); the Windows build, optimised,
# meets them in the tests.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict -Wno-stringop-overread)
endif()
