# win32 lane: the 32-bit Windows builds run under 32-bit Wine (natively, or
# through qemu's user emulation where this machine cannot run 32-bit code;
# scripts/install-deps.sh --win32 sets that up).  Label `win32`.
#
# Under emulation a new prefix takes minutes, so the lane shares one: the
# set-up test makes it and keeps its wineserver running, the suites attach
# to it one at a time (they all map its COM5), the clean-up test ends it.
include(${CMAKE_CURRENT_LIST_DIR}/support/wine.cmake)
set(BRELL_WIN32_PROGRAMS tool/brellview.exe sim/plughost.exe driver/brellplug.dll
    tests/win/link_probe.exe tests/win/stack_check.exe tests/win/brellplug_cdecl.dll)
set(win32_built ON)
foreach(program ${BRELL_WIN32_PROGRAMS})
  if(NOT BRELL_WIN32_DIR OR NOT EXISTS "${BRELL_WIN32_DIR}/${program}")
    set(win32_built OFF)
  endif()
endforeach()

if(win32_built AND WINE32 AND TARGET test_wine AND TARGET plughost_core)
  set(win32_prefix ${CMAKE_CURRENT_BINARY_DIR}/win32-prefix)

  add_executable(wine_lane wine_lane.cpp)
  target_link_libraries(wine_lane PRIVATE test_wine)
  add_test(NAME win32_prefix_up COMMAND wine_lane up 32 ${win32_prefix})
  add_test(NAME win32_prefix_down COMMAND wine_lane down 32 ${win32_prefix})
  set_tests_properties(win32_prefix_up PROPERTIES FIXTURES_SETUP win32_prefix TIMEOUT 900)
  set_tests_properties(win32_prefix_down PROPERTIES FIXTURES_CLEANUP win32_prefix TIMEOUT 180)

  brell_wine_suite(test_win32_programs wine_programs_test.cpp ${BRELL_WIN32_DIR} 32 ${win32_prefix})
  target_link_libraries(test_win32_programs PRIVATE plughost_core)
  brell_wine_suite(test_win32_link wine_link_test.cpp ${BRELL_WIN32_DIR} 32 ${win32_prefix})
  brell_wine_suite(test_win32_stack win32_stack_test.cpp ${BRELL_WIN32_DIR} 32 ${win32_prefix})
  target_link_libraries(test_win32_stack PRIVATE plughost_core)
  foreach(suite programs link stack)
    add_test(NAME win32_${suite} COMMAND test_win32_${suite})
    set_tests_properties(win32_${suite} PROPERTIES FIXTURES_REQUIRED win32_prefix
                         RESOURCE_LOCK win32_prefix TIMEOUT 1200)
  endforeach()
  set_tests_properties(win32_prefix_up win32_prefix_down PROPERTIES RESOURCE_LOCK win32_prefix)

  # The set-up's emulation path, in a namespace of its own (runs anywhere).
  add_test(NAME win32_setup COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/win32_setup_test.sh
           ${PROJECT_SOURCE_DIR}/scripts/install-deps.sh)
  set_tests_properties(win32_setup PROPERTIES TIMEOUT 400 SKIP_RETURN_CODE 77)
  set_tests_properties(win32_prefix_up win32_prefix_down win32_programs win32_link win32_stack
                       win32_setup PROPERTIES LABELS win32)
  brell_windows_consumer(test_win32_programs win32_programs ${BRELL_WIN32_DIR} 32)
  if(EXISTS "${BRELL_WIN32_DIR}/show/brellshow.exe" AND TARGET brellshow AND TARGET sim_support)
    brell_wine_suite(test_win32_brellshow wine_brellshow_test.cpp ${BRELL_WIN32_DIR} 32 ${win32_prefix})
    target_link_libraries(test_win32_brellshow PRIVATE sim_support)
    target_compile_definitions(test_win32_brellshow PRIVATE BRELL_BRELLSHOW="$<TARGET_FILE:brellshow>")
    add_test(NAME win32_brellshow COMMAND test_win32_brellshow)
    set_tests_properties(win32_brellshow PROPERTIES LABELS win32 FIXTURES_REQUIRED win32_prefix
                         RESOURCE_LOCK win32_prefix TIMEOUT 1800)
  endif()
  brell_require_makensis()
  add_test(NAME win32_installer
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/windows_installer_test.sh ${BRELL_WIN32_DIR}
                   ${WINE32} ${WINESERVER} 32 ${win32_prefix})
  set_tests_properties(win32_installer PROPERTIES LABELS win32 FIXTURES_REQUIRED win32_prefix
                       RESOURCE_LOCK win32_prefix TIMEOUT 1800)
endif()
