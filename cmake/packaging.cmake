# Packages, made with cpack in the build tree:
#   cpack -G DEB            brell_<version>_<arch>.deb (programs, plug-in,
#                           LCDd module, documents), libbrell1_... (the
#                           shared panel library, libbrell.so.1),
#                           brell-dev_... (the static panel library, the
#                           shared one's link, headers, pkg-config and CMake
#                           package) and,
#                           where the Python package is built,
#                           python3-brell_... (brell for Debian's python3);
#                           configure
#                           with -DCMAKE_INSTALL_PREFIX=/usr for Debian's
#                           multiarch library directory.
#   cmake --build . --target package_windows
#                           brell-<version>-windows.zip from the two
#                           mingw-w64 build trees (BRELL_WIN32_DIR and
#                           BRELL_WIN64_DIR, built beforehand): win32/ and
#                           win64/, each bin/ with the programs and the DLL.
set(BRELL_MAINTAINER "The brell developers <brell@example.org>" CACHE STRING
    "Maintainer named in the packages")

# Debian wants a copyright file and a changelog in every package's own
# documents directory; the copyright file carries LICENSE word for word.
if(NOT WIN32)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE BRELL_LICENSE_TEXT)
  string(STRIP "${BRELL_LICENSE_TEXT}" BRELL_LICENSE_TEXT)
  # Continuation lines of a field start with a blank; an empty one is " .".
  string(REGEX REPLACE "\n\n" "\n.\n" BRELL_LICENSE_TEXT "${BRELL_LICENSE_TEXT}")
  string(REGEX REPLACE "\n" "\n " BRELL_LICENSE_TEXT "${BRELL_LICENSE_TEXT}")
  set(BRELL_LICENSE_TEXT " ${BRELL_LICENSE_TEXT}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
  find_program(BRELL_GZIP gzip REQUIRED)
  # -n: no name and time stamp in the header, so the package is reproducible.
  execute_process(COMMAND ${BRELL_GZIP} -9 -n -c ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
                  OUTPUT_FILE ${PROJECT_BINARY_DIR}/debian/changelog.gz
                  RESULT_VARIABLE BRELL_GZIP_STATUS)
  if(NOT BRELL_GZIP_STATUS EQUAL 0)
    message(FATAL_ERROR "gzip of the changelog failed: ${BRELL_GZIP_STATUS}")
  endif()
  set(BRELL_COMPONENTS tools runtime dev)
  if(TARGET brell_python)
    list(APPEND BRELL_COMPONENTS python)
  endif()
  foreach(component ${BRELL_COMPONENTS})
    if(component STREQUAL "tools")
      set(package brell)
    elseif(component STREQUAL "runtime")
      set(package libbrell1)
    elseif(component STREQUAL "python")
      set(package python3-brell)
    else()
      set(package brell-${component})
    endif()
    install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  endforeach()
endif()

set(CPACK_PACKAGE_NAME brell)
set(CPACK_PACKAGE_VENDOR "The brell developers")
set(CPACK_PACKAGE_CONTACT "${BRELL_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL tools runtime dev)
if(TARGET brell_python)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME brell)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME brell-dev)
# The shared library's package, named by its SONAME as Debian's are.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libbrell1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-brell)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# Library dependencies come from dpkg-shlibdeps; panelsim draws characters
# with a Debian console font and does not start without it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "console-setup-linux")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "lcdproc")
# The static panel library calls only the C library, which a program that
# links it needs for that: said here, or cpack reports brell-dev as a
# package without dependencies.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libc6-dev | libc-dev, libbrell1 (= ${PROJECT_VERSION})")
# libbrell1 says which version of it a program built against it needs
# (its shlibs file), and asks for ldconfig's run by trigger.  Its own
# postinst and postrm, which only say so, keep cpack from writing ones
# that call ldconfig themselves.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/library/triggers
    ${CMAKE_CURRENT_LIST_DIR}/debian/library/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/library/postrm)
# The extension is built for one interpreter version (its ABI tag); Pillow
# converts and dithers the pictures; luma.core is wanted for brell.luma only.
if(TARGET brell_python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${BRELL_PYTHON_DEPENDS}, python3-pil")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-luma.core")
endif()
# Each package's description: the first line is its synopsis.  (No
# CPACK_PACKAGE_DESCRIPTION_SUMMARY: cpack would put it before both.)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
"Tools and display-driver plug-in for a 640x480 serial LCD panel
brellview streams a two-colour BMP picture to the panel over its serial
port; brellshow shows pictures of every common format, animations, film
streams and text on it; brellplug is the display-driver plug-in for a
display host; panelsim is a virtual panel on a pseudo-terminal that
keeps what it receives as a PNG picture; plughost plays the display host
for the plug-in; brell.so is the panel's driver for LCDd.  MIT licence.")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"Panel library for programs that drive the 640x480 serial LCD panel
The shared library libbrell.so.1: handles for the serial link, the
protocol encoder, pictures with their drawing, the change-only display
and the latest-picture sender.  MIT licence.")
set(CPACK_DEBIAN_DEV_DESCRIPTION
"Development files of the panel library for the 640x480 serial LCD panel
The static library, the link to the shared one (libbrell1), the headers
under brell/, brell.pc for pkg-config and a CMake package:
find_package(brell) gives the targets brell::panel (static) and
brell::panel_shared.  MIT licence.")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
"Python package for the 640x480 serial LCD panel
brell.Panel shows Pillow images (or packed bytes) on the panel over its
serial port and sends only what changed; brell.luma makes the panel a
luma.core device, for luma's canvas, terminal and viewport.  Examples:
a clock, a status page, a command's output.  MIT licence.")

# A Windows build tree's installer: cpack -G NSIS64 (win64) or NSIS (win32)
# makes brell-<version>-win64.exe / -win32.exe with Debian's makensis.  It
# installs every component (the programs, brell.dll, headers, import
# library, .def, CMake and pkg-config files) to one folder, enters itself in
# Programs and Features with an uninstaller, offers to put bin on PATH, and
# runs silently with /S (/D=FOLDER to choose the folder, /ADDTOPATH to put
# bin on the PATH of all users, as the page's choice does).
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(BRELL_WINDOWS_BITS win64)
    set(CPACK_GENERATOR NSIS64)
  else()
    set(BRELL_WINDOWS_BITS win32)
    set(CPACK_GENERATOR NSIS)
  endif()
  set(CPACK_VERBATIM_VARIABLES ON)
  set(CPACK_MONOLITHIC_INSTALL ON)
  unset(CPACK_COMPONENTS_ALL)
  set(CPACK_PACKAGE_FILE_NAME brell-${PROJECT_VERSION}-${BRELL_WINDOWS_BITS})
  set(CPACK_PACKAGE_INSTALL_DIRECTORY brell)
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY brell-${BRELL_WINDOWS_BITS})
  set(CPACK_NSIS_PACKAGE_NAME "brell ${PROJECT_VERSION} (${BRELL_WINDOWS_BITS})")
  set(CPACK_NSIS_DISPLAY_NAME "brell ${PROJECT_VERSION} (${BRELL_WINDOWS_BITS})")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tools and the panel library for the 640x480 serial LCD panel")
  set(CPACK_NSIS_MODIFY_PATH ON)
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  set(CPACK_NSIS_DEFINES "!include \"FileFunc.nsh\"")
  # /ADDTOPATH on the command line: the choice the options page makes,
  # kept where the uninstaller reads it, so it takes bin off PATH again.
  set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS [[
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/ADDTOPATH" $R1
  IfErrors brell_no_path_asked 0
    StrCpy $DO_NOT_ADD_TO_PATH "0"
    StrCpy $ADD_TO_PATH_ALL_USERS "1"
    Push "DoNotAddToPath"
    Push "0"
    Call ConditionalAddToRegistry
    Push "AddToPathAllUsers"
    Push "1"
    Call ConditionalAddToRegistry
  brell_no_path_asked:
]])
endif()

include(CPack)

# The Windows ZIP: a CPack run of its own over the two cross build trees.
if(BRELL_WIN32_DIR AND BRELL_WIN64_DIR)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows-zip.cmake.in
                 ${PROJECT_BINARY_DIR}/CPackWindowsConfig.cmake @ONLY)
  add_custom_target(package_windows
                    COMMAND ${CMAKE_CPACK_COMMAND} --config ${PROJECT_BINARY_DIR}/CPackWindowsConfig.cmake
                    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
                    COMMENT "Packing brell-${PROJECT_VERSION}-windows.zip"
                    VERBATIM)
endif()
