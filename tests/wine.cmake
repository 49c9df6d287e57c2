# Windows lane: the 64-bit Windows builds run under Wine against ptys.
# Only when the cross build exists and Wine is installed; label `wine`.
find_program(WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(BRELL_WIN64_DIR AND EXISTS "${BRELL_WIN64_DIR}/tests/win/link_probe.exe" AND WINE64 AND WINESERVER)
  add_library(test_wine STATIC support/wine_prefix.cpp)
  target_link_libraries(test_wine PUBLIC test_os)
  target_compile_definitions(test_wine PUBLIC
    WINE64_PATH="${WINE64}" WINESERVER_PATH="${WINESERVER}"
    BRELL_WIN64_DIR="${BRELL_WIN64_DIR}")

  add_executable(test_wine_link wine_link_test.cpp)
  target_link_libraries(test_wine_link PRIVATE test_wine GTest::gtest GTest::gtest_main)
  # One process holds one prefix for all its tests; ctest runs it as one test.
  add_test(NAME wine_link COMMAND test_wine_link)
  set_tests_properties(wine_link PROPERTIES LABELS wine TIMEOUT 600)

  if(EXISTS "${BRELL_WIN64_DIR}/tool/brellview.exe" AND EXISTS "${BRELL_WIN64_DIR}/sim/plughost.exe"
     AND TARGET plughost_core)
    add_executable(test_wine_programs wine_programs_test.cpp)
    target_link_libraries(test_wine_programs PRIVATE test_wine plughost_core GTest::gtest GTest::gtest_main)
    add_test(NAME wine_programs COMMAND test_wine_programs)
    set_tests_properties(wine_programs PROPERTIES LABELS wine TIMEOUT 1200)
  endif()
endif()
