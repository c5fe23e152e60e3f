# The image view: the widget that owns and shows the image buffer.
add_library(pagora_image_gui STATIC ${CMAKE_CURRENT_LIST_DIR}/ImageView.cpp ${CMAKE_CURRENT_LIST_DIR}/ImageView.h)
target_link_libraries(pagora_image_gui PUBLIC pagora_io pagora_platform_qt Qt6::Widgets)

# The view's paint and scroll comparisons join pagora-bench once the bench
# target exists (it is defined after the sources).
if(TARGET pagora_io AND NOT PAGORA_FUZZ)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _pagora_bench_with_view)
  function(_pagora_bench_with_view)
    if(TARGET pagora-bench)
      target_link_libraries(pagora-bench PRIVATE pagora_image_gui)
      target_compile_definitions(pagora-bench PRIVATE PAGORA_BENCH_VIEW=1)
    endif()
  endfunction()
endif()
