# Unit res: writing a module resource to a file (no Qt); its two sides are in the OS seam.
if(WIN32)
  add_library(kelmora_res STATIC ${PROJECT_SOURCE_DIR}/platform/os_win32_res.cpp)
else()
  add_library(kelmora_res STATIC ${PROJECT_SOURCE_DIR}/platform/os_posix_res.cpp)
endif()
target_include_directories(kelmora_res PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kelmora_res PUBLIC kelmora_platform)
