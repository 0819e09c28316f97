# Stand-ins for the Windows interfaces: application title, message boxes, opening addresses,
# special folders, module resources. The core part links no Qt; the Qt side is built only
# with the window.
if(WIN32)
  set(_platform_side ${CMAKE_CURRENT_LIST_DIR}/win32/win32_desktop.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/os_win32_folders.cpp)
else()
  set(_platform_side ${CMAKE_CURRENT_LIST_DIR}/os_posix_folders.cpp)
endif()
add_library(kelmora_platform STATIC
    ${CMAKE_CURRENT_LIST_DIR}/clipboard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/module_resources.cpp
    ${_platform_side})
target_include_directories(kelmora_platform PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kelmora_platform PUBLIC kelmora_status kelmora_os)
if(WIN32)
  target_link_libraries(kelmora_platform PUBLIC shell32 ole32 uuid advapi32)
endif()

if(KELMORA_BUILD_UI)
  find_package(Qt6 REQUIRED COMPONENTS Gui Widgets)
  add_library(kelmora_platform_qt STATIC ${CMAKE_CURRENT_LIST_DIR}/qt/qt_desktop.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/qt/qt_clipboard.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/qt/termination_signals.cpp)
  target_link_libraries(kelmora_platform_qt PUBLIC kelmora_platform Qt6::Widgets)
endif()
