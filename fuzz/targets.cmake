# Sources of each fuzz target, shared by the libFuzzer build (fuzz/CMakeLists.txt,
# clang) and the replay build of the test suite (tests/robust.cmake).  Each
# target is its entry point plus the project's own code and test seams.
#   BRELL_ROOT   the source tree's top
set(BRELL_FUZZ_TARGETS bmp_stream decoder plugin picture)
# Libraries a target links (Debian's -dev packages), and the product
# tree's target without which its replay is left out there.

set(BRELL_FUZZ_bmp_stream_SOURCES
    ${BRELL_ROOT}/fuzz/fuzz_bmp_stream.cpp
    ${BRELL_ROOT}/tool/bmp_stream.cpp
    ${BRELL_ROOT}/tool/console_text.cpp
    ${BRELL_ROOT}/tests/tool_recording_console.cpp
    ${BRELL_ROOT}/tests/support/recording_link.cpp
    ${BRELL_ROOT}/panel/protocol.cpp)
set(BRELL_FUZZ_decoder_SOURCES
    ${BRELL_ROOT}/fuzz/fuzz_decoder.cpp
    ${BRELL_ROOT}/sim/panelsim/panelsim_decoder.cpp)
set(BRELL_FUZZ_plugin_SOURCES
    ${BRELL_ROOT}/fuzz/fuzz_plugin.cpp
    ${BRELL_ROOT}/tests/support/recording_link.cpp
    ${BRELL_ROOT}/panel/protocol.cpp)
set(BRELL_FUZZ_picture_SOURCES
    ${BRELL_ROOT}/fuzz/fuzz_picture.cpp
    ${BRELL_ROOT}/show/decode.cpp
    ${BRELL_ROOT}/show/netpbm.cpp
    ${BRELL_ROOT}/show/convert.cpp)
set(BRELL_FUZZ_picture_LIBS png jpeg)
set(BRELL_FUZZ_picture_NEEDS show_core)

set(BRELL_FUZZ_INCLUDES
    ${BRELL_ROOT}/fuzz ${BRELL_ROOT}/panel ${BRELL_ROOT}/tool ${BRELL_ROOT}/sim/panelsim
    ${BRELL_ROOT}/sim/plughost ${BRELL_ROOT}/show
    ${BRELL_ROOT}/driver ${BRELL_ROOT}/tests ${BRELL_ROOT}/tests/support)
