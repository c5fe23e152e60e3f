# The platform pieces that need Qt: drawing a DIB onto a canvas, the screen's
# resolution and the cursor table.
file(GLOB PAGORA_PLATFORM_QT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/qt/*.cpp)
add_library(pagora_platform_qt STATIC ${PAGORA_PLATFORM_QT_SOURCES})
target_link_libraries(pagora_platform_qt PUBLIC pagora_core Qt6::Gui Qt6::Widgets)
