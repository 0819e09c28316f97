# Checks the build-time texts. Included by BuildSettings.cmake at configure time, and runnable
# on its own (cmake -DKELMORA_KEY_TEXT=... -P CheckBuildSettings.cmake) so tests can try values.
string(LENGTH "${KELMORA_KEY_TEXT}" _key_bytes)  # CMake counts bytes, not characters
if(NOT _key_bytes EQUAL 1)
  message(FATAL_ERROR
      "KELMORA_KEY_TEXT must be exactly one 8-bit character; it has ${_key_bytes} bytes. "
      "The database and the lookup are both built with it, so they must agree.")
endif()
string(HEX "${KELMORA_KEY_TEXT}" KELMORA_KEY_TEXT_HEX)

# Every text lands in a C++ string literal: refuse characters that would end or bend it.
foreach(_name URL_MAKER URL_OMBRISEL URL_PENDROWE URL_SHOPWEB URL_SHOPHOT QQ_GROUP QQ_CUSTOM
              MAIL_CONTACT)
  if(NOT DEFINED KELMORA_${_name})  # script mode checks only what it is given
    continue()
  endif()
  set(_value "${KELMORA_${_name}}")
  if(_value MATCHES "[\"\\\\\n\r]" OR _value STREQUAL "")
    message(FATAL_ERROR "KELMORA_${_name} must be a non-empty text without quotes, "
                        "backslashes or line breaks")
  endif()
endforeach()
foreach(_name URL_MAKER URL_OMBRISEL URL_PENDROWE URL_SHOPWEB URL_SHOPHOT)
  if(DEFINED KELMORA_${_name} AND NOT KELMORA_${_name} MATCHES "^https?://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~/-]*)?$")
    message(FATAL_ERROR "KELMORA_${_name} must be an http(s) address: ${KELMORA_${_name}}")
  endif()
endforeach()
foreach(_name QQ_GROUP QQ_CUSTOM)
  if(DEFINED KELMORA_${_name} AND NOT KELMORA_${_name} MATCHES "^[0-9]+$")
    message(FATAL_ERROR "KELMORA_${_name} must be digits only")
  endif()
endforeach()

