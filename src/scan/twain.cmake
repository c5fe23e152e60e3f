# The scanner exchange. The window and message layer it runs on is a shared
# library with C linkage, because the source manager and its sources are
# loaded beside the application and post their notifications into the same
# queues.
find_package(Threads REQUIRED)
add_library(pagorawin SHARED
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/win/Library.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/win/Windows.cpp)
target_include_directories(pagorawin PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(pagorawin PUBLIC pagorabase PRIVATE Qt6::Widgets ${CMAKE_DL_LIBS} Threads::Threads)

add_library(pagora_scan STATIC ${CMAKE_CURRENT_SOURCE_DIR}/scan/Twain.cpp)
target_link_libraries(pagora_scan PUBLIC pagorawin pagora_core)
