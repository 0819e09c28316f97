# Unit res: writing a module resource to a file (no Qt).
if(WIN32)
  add_library(kelmora_res STATIC ${CMAKE_CURRENT_LIST_DIR}/res_win32.cpp)
else()
  add_library(kelmora_res STATIC ${CMAKE_CURRENT_LIST_DIR}/res.cpp)
endif()
target_include_directories(kelmora_res PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kelmora_res PUBLIC kelmora_platform)
