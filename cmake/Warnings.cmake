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
