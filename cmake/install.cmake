# Install rules, included last from the top level so that every target of
# every directory exists (install(TARGETS) works across directories).
#
# Components: `tools` holds what a user runs (programs, the plug-in, the
# LCDd module, the documentation); `dev` the panel library, its headers and
# the CMake package that gives find_package(brell) the target brell::panel.
include(CMakePackageConfigHelpers)

install(TARGETS brellview plughost
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
if(TARGET panelsim)
  install(TARGETS panelsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
# brellshow is built only where libvips is found.
if(TARGET brellshow)
  install(TARGETS brellshow RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
# The plug-in is loaded by file name: a host's, not a library of the
# system, so on Linux it goes to a folder of its own under the library
# directory (lib/<triplet>/brell, outside the linker's path), and on
# Windows, as a DLL, next to the programs.  The import library mingw makes
# for it serves no one but is kept with the dev files.
install(TARGETS brellplug
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/brell COMPONENT tools
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
# LCDd looks for its drivers in one directory (DriverPath in LCDd.conf),
# Debian's own under ${libdir}/lcdproc.
if(TARGET brell_lcdd)
  install(TARGETS brell_lcdd
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/lcdproc COMPONENT tools)
endif()

if(WIN32)
  # A Windows user unpacks a folder: the texts lie at its top.
  set(BRELL_INSTALL_DOCDIR .)
else()
  set(BRELL_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/brell)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${BRELL_INSTALL_DOCDIR} COMPONENT tools)
# The documents the README links to, beside it as in the source tree.
file(GLOB BRELL_DOCUMENTS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${BRELL_DOCUMENTS} DESTINATION ${BRELL_INSTALL_DOCDIR}/docs COMPONENT tools)
# The udev rule that names the adapter /dev/brell0, an example to copy into
# /etc/udev/rules.d with the adapter's own ids (docs/lcdd.md, "LCDd as a service").
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/service/99-brell.rules DESTINATION ${BRELL_INSTALL_DOCDIR}
          RENAME 99-brell.rules.example COMPONENT tools)
endif()
# The example picture is drawn at build time (target example_bmp, native
# builds only).
if(TARGET example_bmp)
  install(FILES ${PROJECT_BINARY_DIR}/examples/example.bmp
          DESTINATION ${BRELL_INSTALL_DOCDIR} COMPONENT tools)
endif()

# The panel library for other programs: the handles of the tools' own
# library, headers as <brell/brell.h> (or one of brell_link.h,
# brell_protocol.h, brell_picture.h, brell_display.h, brell_sender.h,
# brell_status.h), for
# C and C++ callers.  The module-level layer of brellview and brellplug is
# not installed.
set(BRELL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/brell)
install(TARGETS panel EXPORT brell_targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
# The shared library (Linux): libbrell.so.1 in the runtime component (the
# package libbrell1), the libbrell.so link to it with the headers (dev), as
# Debian splits a library; brell.pc for pkg-config finds it.
if(TARGET panel_shared)
  # On Windows brell.dll goes beside the programs (bin), where Windows
  # finds it, and its import library and module definition to lib (dev).
  install(TARGETS panel_shared EXPORT brell_targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  if(WIN32)
    install(FILES ${PROJECT_BINARY_DIR}/panel/brell.def DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  endif()
  # The prefix relative to the .pc file, so that an install with
  # --prefix or DESTDIR elsewhere still finds its own headers and library.
  file(RELATIVE_PATH BRELL_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
  string(REGEX REPLACE "/$" "" BRELL_PC_TO_PREFIX "${BRELL_PC_TO_PREFIX}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/brell.pc.in ${PROJECT_BINARY_DIR}/brell.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/brell.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/panel/include/brell
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT brell_targets NAMESPACE brell:: FILE brell-targets.cmake
        DESTINATION ${BRELL_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/brell-config.cmake.in
                              ${PROJECT_BINARY_DIR}/brell-config.cmake
                              INSTALL_DESTINATION ${BRELL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/brell-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/brell-config.cmake ${PROJECT_BINARY_DIR}/brell-config-version.cmake
        DESTINATION ${BRELL_CMAKE_DIR} COMPONENT dev)
