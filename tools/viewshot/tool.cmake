if(TARGET pagora_image_gui)
  add_executable(viewshot ${CMAKE_CURRENT_LIST_DIR}/viewshot.cpp)
  target_link_libraries(viewshot PRIVATE pagora_image_gui pagora_tooling)
endif()
