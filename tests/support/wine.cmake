# What the suites that run Windows programs under Wine share (the wine and
# win32 lanes): the Wine loaders and server found here, and the prefix
# fixture.  Included by each lane's fragment; defines test_wine once.
include_guard(GLOBAL)
find_program(WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
# Debian's wine32:i386 puts the 32-bit loader beside the 64-bit one.
find_program(WINE32 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
# The 64-bit server when there is one: it runs natively even where the
# 32-bit programs are emulated.
find_program(WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)

if(WINESERVER AND (WINE64 OR WINE32))
  add_library(test_wine STATIC ${CMAKE_CURRENT_LIST_DIR}/wine_prefix.cpp)
  target_link_libraries(test_wine PUBLIC test_os)
  target_compile_definitions(test_wine PRIVATE
    WINE64_PATH="$<$<BOOL:${WINE64}>:${WINE64}>" WINE32_PATH="$<$<BOOL:${WINE32}>:${WINE32}>"
    WINESERVER_PATH="${WINESERVER}")
endif()

# A gtest suite that runs programs of the Windows build in WIN_DIR under the
# Wine of BITS (32 or 64), in the prefix at LANE_PREFIX (empty: its own).
function(brell_wine_suite target source win_dir bits lane_prefix)
  add_executable(${target} ${source})
  target_link_libraries(${target} PRIVATE test_wine GTest::gtest GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE BRELL_WIN_DIR="${win_dir}"
    BRELL_WINE_BITS=${bits} BRELL_WINE_LANE_PREFIX="${lane_prefix}")
endfunction()

# examples/two_panels.c built against the installed tree of WIN_DIR
# (tests/scripts/windows_consumer.sh), a test of its own that the suite
# TARGET's test TEST needs first: the programs in windows_consumer<BITS>,
# the Linux build's two_panels beside to compare.
function(brell_windows_consumer target test win_dir bits)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/windows_consumer${bits})
  if(bits EQUAL 32)
    set(toolchain ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-i686.cmake)
  else()
    set(toolchain ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake)
  endif()
  add_test(NAME ${test}_consumer
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/scripts/windows_consumer.sh ${win_dir} ${out} ${toolchain}
                   ${PROJECT_SOURCE_DIR})
  get_test_property(${test} LABELS labels)
  set_tests_properties(${test}_consumer PROPERTIES FIXTURES_SETUP ${test}_consumer TIMEOUT 600 LABELS "${labels}")
  set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED ${test}_consumer)
  add_dependencies(${target} two_panels)
  target_compile_definitions(${target} PRIVATE BRELL_WINDOWS_CONSUMER="${out}"
                             BRELL_TWO_PANELS="$<TARGET_FILE:two_panels>")
endfunction()

# The installer tests need Debian's makensis (scripts/install-deps.sh
# installs nsis): without it they would vanish and the lane stay green.
function(brell_require_makensis)
  find_program(BRELL_MAKENSIS makensis)
  if(NOT BRELL_MAKENSIS)
    message(FATAL_ERROR "makensis missing, and the installer's tests need it "
                        "(bash scripts/install-deps.sh installs nsis)")
  endif()
endfunction()
