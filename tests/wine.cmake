# Windows lane: the 64-bit Windows builds run under Wine against ptys.
# Only when the cross build exists and Wine is installed; label `wine`.
include(${CMAKE_CURRENT_LIST_DIR}/support/wine.cmake)
if(BRELL_WIN64_DIR AND EXISTS "${BRELL_WIN64_DIR}/tests/win/link_probe.exe" AND WINE64 AND TARGET test_wine)
  brell_wine_suite(test_wine_link wine_link_test.cpp ${BRELL_WIN64_DIR} 64 "")
  # One process holds one prefix for all its tests; ctest runs it as one test.
  add_test(NAME wine_link COMMAND test_wine_link)
  set_tests_properties(wine_link PROPERTIES LABELS wine TIMEOUT 600)

  if(EXISTS "${BRELL_WIN64_DIR}/tool/brellview.exe" AND EXISTS "${BRELL_WIN64_DIR}/sim/plughost.exe"
     AND TARGET plughost_core)
    brell_wine_suite(test_wine_programs wine_programs_test.cpp ${BRELL_WIN64_DIR} 64 "")
    target_link_libraries(test_wine_programs PRIVATE plughost_core)
    add_test(NAME wine_programs COMMAND test_wine_programs)
    set_tests_properties(wine_programs PROPERTIES LABELS wine TIMEOUT 1200)
    brell_windows_consumer(test_wine_programs wine_programs ${BRELL_WIN64_DIR} 64)
    # The installer, made by cpack with makensis, installed and taken away
    # silently in a prefix of its own.
    brell_require_makensis()
    add_test(NAME wine_installer
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/windows_installer_test.sh ${BRELL_WIN64_DIR}
                     ${WINE64} ${WINESERVER} 64)
    set_tests_properties(wine_installer PROPERTIES LABELS wine TIMEOUT 900)
  endif()
  # brellshow.exe beside Linux brellshow.
  if(EXISTS "${BRELL_WIN64_DIR}/show/brellshow.exe" AND TARGET brellshow AND TARGET sim_support)
    brell_wine_suite(test_wine_brellshow wine_brellshow_test.cpp ${BRELL_WIN64_DIR} 64 "")
    target_link_libraries(test_wine_brellshow PRIVATE sim_support)
    target_compile_definitions(test_wine_brellshow PRIVATE BRELL_BRELLSHOW="$<TARGET_FILE:brellshow>")
    add_test(NAME wine_brellshow COMMAND test_wine_brellshow)
    set_tests_properties(wine_brellshow PROPERTIES LABELS wine TIMEOUT 1200)
  endif()
endif()
