# The fuzz targets, shared by the libFuzzer build (fuzz/CMakeLists.txt,
# clang, a project of its own: it compiles the sources below) and the replay
# build of the test suite (tests/robust.cmake: the entry point linked with
# the tree's targets that hold the same code).  fuzz/run.sh reads the list.
#   BRELL_ROOT   the source tree's top
#   BRELL_FUZZ_<target>_TARGETS    the tree's targets with the same code (replays)
#   BRELL_FUZZ_<target>_SOURCES    the code itself (the libFuzzer build)
#   BRELL_FUZZ_<target>_LIBRARIES  what else a target links (system libraries)
#   BRELL_FUZZ_<target>_DEFINITIONS  compile definitions its sources need
#   BRELL_FUZZ_<target>_NEEDS      the product tree's target without which its
#                                  replay is left out there
set(BRELL_FUZZ_TARGETS bmp_stream decoder plugin picture)
# The LCDd module is Linux only (zlib for its fonts, threads, dlsym).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  list(APPEND BRELL_FUZZ_TARGETS lcdd)
endif()

set(BRELL_FUZZ_bmp_stream_TARGETS test_console)
set(BRELL_FUZZ_decoder_TARGETS panelsim_core)
set(BRELL_FUZZ_plugin_TARGETS brellplug_api plughost_core test_support)
set(BRELL_FUZZ_lcdd_TARGETS lcdd_core lcdd_render fake_lcdd test_support panelsim_core)
set(BRELL_FUZZ_picture_TARGETS show_core)

# The panel library as the fuzz targets compile it: the handles, the
# serial transport they are never opened on, the module-level encoder and
# link (put on the recording transport by the targets).
set(BRELL_FUZZ_PANEL_SOURCES
    ${BRELL_ROOT}/panel/src/brell_status.cpp
    ${BRELL_ROOT}/panel/src/brell_link.cpp
    ${BRELL_ROOT}/panel/src/brell_link_posix.cpp
    ${BRELL_ROOT}/panel/src/brell_protocol.cpp
    ${BRELL_ROOT}/panel/src/brell_display.cpp
    ${BRELL_ROOT}/panel/src/brell_clock_posix.cpp
    ${BRELL_ROOT}/panel/src/brell_sender.cpp
    ${BRELL_ROOT}/panel/src/brell_sender_posix.cpp
    ${BRELL_ROOT}/panel/legacy/protocol.cpp
    ${BRELL_ROOT}/panel/legacy/link_default.cpp)
set(BRELL_FUZZ_bmp_stream_SOURCES
    ${BRELL_ROOT}/fuzz/fuzz_bmp_stream.cpp
    ${BRELL_ROOT}/tool/bmp_stream.cpp
    ${BRELL_ROOT}/tool/console_text.cpp
    ${BRELL_ROOT}/tests/support/recording_console.cpp
    ${BRELL_ROOT}/tests/support/recording_link.cpp
    ${BRELL_FUZZ_PANEL_SOURCES})
set(BRELL_FUZZ_decoder_SOURCES
    ${BRELL_ROOT}/fuzz/fuzz_decoder.cpp
    ${BRELL_ROOT}/sim/panelsim/panelsim_decoder.cpp)
set(BRELL_FUZZ_bmp_stream_LIBRARIES pthread)
set(BRELL_FUZZ_plugin_LIBRARIES pthread)
set(BRELL_FUZZ_plugin_SOURCES
    ${BRELL_ROOT}/fuzz/fuzz_plugin.cpp
    ${BRELL_ROOT}/tests/support/recording_link.cpp
    ${BRELL_FUZZ_PANEL_SOURCES})
set(BRELL_FUZZ_picture_SOURCES
    ${BRELL_ROOT}/fuzz/fuzz_picture.cpp
    ${BRELL_ROOT}/show/decode.cpp
    ${BRELL_ROOT}/show/decode_vips.cpp
    ${BRELL_ROOT}/show/bmp.cpp
    ${BRELL_ROOT}/show/memory_file_posix.cpp
    ${BRELL_ROOT}/show/platform_posix.cpp
    ${BRELL_ROOT}/show/picture_limits.cpp
    ${BRELL_ROOT}/show/png_check.cpp
    ${BRELL_ROOT}/show/tiff_samples.cpp
    ${BRELL_ROOT}/show/netpbm.cpp
    ${BRELL_ROOT}/show/text.cpp
    ${BRELL_ROOT}/show/convert.cpp
    ${BRELL_ROOT}/show/tone.cpp)
# libvips (its pkg-config target, which brings GLib's headers).
set(BRELL_FUZZ_picture_LIBRARIES PkgConfig::VIPS z tiff fontconfig pango-1.0)
set(BRELL_FUZZ_picture_NEEDS show_core)

set(BRELL_FUZZ_lcdd_SOURCES
    ${BRELL_ROOT}/fuzz/fuzz_lcdd.cpp
    ${BRELL_ROOT}/lcdd/brell_lcdd.cpp
    ${BRELL_ROOT}/lcdd/panel_sync.cpp
    ${BRELL_ROOT}/lcdd/panel_sender.cpp
    ${BRELL_ROOT}/lcdd/render.cpp
    ${BRELL_ROOT}/lcdd/font_psf.cpp
    ${BRELL_ROOT}/tests/support/fake_lcdd.cpp
    ${BRELL_ROOT}/tests/support/recording_link.cpp
    ${BRELL_FUZZ_PANEL_SOURCES}
    ${BRELL_ROOT}/sim/panelsim/panelsim_decoder.cpp)
include(${BRELL_ROOT}/lcdd/default_font.cmake)
set(BRELL_FUZZ_lcdd_DEFINITIONS BRELL_LCDD_DEFAULT_FONT="${BRELL_LCDD_DEFAULT_FONT}")
# The module finds LCDd's report() with dlsym: the target exports its own.
set(BRELL_FUZZ_lcdd_LIBRARIES z pthread ${CMAKE_DL_LIBS} -rdynamic)

set(BRELL_FUZZ_INCLUDES
    ${BRELL_ROOT}/fuzz ${BRELL_ROOT}/panel/include ${BRELL_ROOT}/panel/legacy ${BRELL_ROOT}/panel/src ${BRELL_ROOT}/tool ${BRELL_ROOT}/sim/panelsim
    ${BRELL_ROOT}/sim/plughost ${BRELL_ROOT}/show
    ${BRELL_ROOT}/driver ${BRELL_ROOT}/tests/support ${BRELL_ROOT}/lcdd)
