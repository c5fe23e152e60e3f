# The scripted source manager and a library by its name without the entry
# point, each built as TWAIN_32.DLL in a folder of its own, where the scanner
# tests point PAGORA_SYSTEM_DIR.
if(TARGET pagorawin)
  set(PAGORA_SCRIPTED_DSM_DIR ${CMAKE_BINARY_DIR}/tests/scan/scripted)
  set(PAGORA_NOENTRY_DSM_DIR ${CMAKE_BINARY_DIR}/tests/scan/noentry)

  add_library(pagora_scripted_dsm SHARED ${CMAKE_CURRENT_LIST_DIR}/ScriptedManager.cpp)
  target_link_libraries(pagora_scripted_dsm PRIVATE pagorawin pagorabase)
  # Unique symbols would keep the library loaded after FreeLibrary, and the
  # tests check that it is gone.
  target_compile_options(pagora_scripted_dsm PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  set_target_properties(pagora_scripted_dsm PROPERTIES
    PREFIX "" OUTPUT_NAME "TWAIN_32" SUFFIX ".DLL"
    LIBRARY_OUTPUT_DIRECTORY ${PAGORA_SCRIPTED_DSM_DIR})

  add_library(pagora_noentry_dsm SHARED ${CMAKE_CURRENT_LIST_DIR}/NoEntryManager.c)
  target_link_libraries(pagora_noentry_dsm PRIVATE pagorawin pagorabase)
  set_target_properties(pagora_noentry_dsm PROPERTIES
    PREFIX "" OUTPUT_NAME "TWAIN_32" SUFFIX ".DLL"
    LIBRARY_OUTPUT_DIRECTORY ${PAGORA_NOENTRY_DSM_DIR})

  file(GLOB PAGORA_SCAN_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.cpp)
  foreach(source ${PAGORA_SCAN_TESTS})
    get_filename_component(name ${source} NAME_WE)
    add_dependencies(${name} pagora_scripted_dsm pagora_noentry_dsm)
    target_compile_definitions(${name} PRIVATE
      PAGORA_SCRIPTED_DSM_DIR="${PAGORA_SCRIPTED_DSM_DIR}"
      PAGORA_NOENTRY_DSM_DIR="${PAGORA_NOENTRY_DSM_DIR}")
    target_link_libraries(${name} PRIVATE Qt6::Widgets ${CMAKE_DL_LIBS})
    if(TARGET imgtool)
      add_dependencies(${name} imgtool)
    endif()
  endforeach()
endif()
