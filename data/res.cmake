# Unit res: writing a module resource to a file (no Qt); the part that is the same everywhere
# (res.cpp) and its two sides in the OS seam.
if(WIN32)
  set(_res_side ${PROJECT_SOURCE_DIR}/platform/os_win32_res.cpp)
else()
  set(_res_side ${PROJECT_SOURCE_DIR}/platform/os_posix_res.cpp)
endif()
add_library(kelmora_res STATIC ${PROJECT_SOURCE_DIR}/platform/res.cpp ${_res_side})
target_include_directories(kelmora_res PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kelmora_res PUBLIC kelmora_platform)
