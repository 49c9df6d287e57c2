# The fuzz targets, shared by the libFuzzer build (fuzz/CMakeLists.txt,
# clang, a project of its own: it compiles the sources below) and the replay
# build of the test suite (tests/robust.cmake: the entry point linked with
# the tree's targets that hold the same code).  fuzz/run.sh reads the list.
#   BRELL_ROOT   the source tree's top
set(BRELL_FUZZ_TARGETS bmp_stream decoder plugin)

set(BRELL_FUZZ_bmp_stream_TARGETS test_console)
set(BRELL_FUZZ_decoder_TARGETS panelsim_core)
set(BRELL_FUZZ_plugin_TARGETS brellplug_api plughost_core test_support)

set(BRELL_FUZZ_bmp_stream_SOURCES
    ${BRELL_ROOT}/fuzz/fuzz_bmp_stream.cpp
    ${BRELL_ROOT}/tool/bmp_stream.cpp
    ${BRELL_ROOT}/tool/console_text.cpp
    ${BRELL_ROOT}/tests/support/recording_console.cpp
    ${BRELL_ROOT}/tests/support/recording_link.cpp
    ${BRELL_ROOT}/panel/protocol.cpp)
set(BRELL_FUZZ_decoder_SOURCES
    ${BRELL_ROOT}/fuzz/fuzz_decoder.cpp
    ${BRELL_ROOT}/sim/panelsim/panelsim_decoder.cpp)
set(BRELL_FUZZ_plugin_SOURCES
    ${BRELL_ROOT}/fuzz/fuzz_plugin.cpp
    ${BRELL_ROOT}/tests/support/recording_link.cpp
    ${BRELL_ROOT}/panel/protocol.cpp)

set(BRELL_FUZZ_INCLUDES
    ${BRELL_ROOT}/fuzz ${BRELL_ROOT}/panel ${BRELL_ROOT}/tool ${BRELL_ROOT}/sim/panelsim
    ${BRELL_ROOT}/sim/plughost
    ${BRELL_ROOT}/driver ${BRELL_ROOT}/tests/support)
