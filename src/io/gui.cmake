# The IO component's parts that need a display: acquisition (and whatever
# else lives in io/gui).
file(GLOB PAGORA_IO_GUI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/io/gui/*.cpp)
add_library(pagora_io_gui STATIC ${PAGORA_IO_GUI_SOURCES})
target_link_libraries(pagora_io_gui PUBLIC pagora_io pagora_scan Qt6::Widgets)
