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
