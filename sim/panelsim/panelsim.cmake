# panelsim, the virtual panel: a pseudo-terminal that decodes what the tool
# or the plug-in sends and keeps the picture as PNG.  Linux only.
if(BRELL_NATIVE)
  find_package(PNG REQUIRED)
  find_package(ZLIB REQUIRED)
  find_package(Threads REQUIRED)

  # The board's side of the protocol, fonts, PNG output and the session that
  # ties them together: no pty, so the tests use it directly.
  add_library(panelsim_core STATIC ${CMAKE_CURRENT_LIST_DIR}/panelsim_decoder.cpp
              ${CMAKE_CURRENT_LIST_DIR}/panelsim_font.cpp ${CMAKE_CURRENT_LIST_DIR}/panelsim_png.cpp
              ${CMAKE_CURRENT_LIST_DIR}/panelsim_session.cpp)
  target_include_directories(panelsim_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(panelsim_core PUBLIC PNG::PNG ZLIB::ZLIB Threads::Threads exit_status)

  # The line: the pseudo-terminal, its pacing and the symbolic link.  It
  # hands what arrives to a receiver and knows nothing of the session.
  add_library(panelsim_line STATIC ${CMAKE_CURRENT_LIST_DIR}/panelsim_pty.cpp
              ${CMAKE_CURRENT_LIST_DIR}/panelsim_symlink.cpp)
  target_include_directories(panelsim_line PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(panelsim_line PUBLIC util Threads::Threads exit_status)

  set(PANELSIM_DEFAULT_FONT "/usr/share/consolefonts/Lat15-VGA8.psf.gz" CACHE FILEPATH
      "Console font (PSF, 8 pixels wide) with which panelsim draws characters")
  # The live view (--http): libmicrohttpd, with the page from live/ built in.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
  set(live_page ${CMAKE_CURRENT_BINARY_DIR}/panelsim_live_page.cpp)
  set(live_files ${CMAKE_CURRENT_LIST_DIR}/live/index.html ${CMAKE_CURRENT_LIST_DIR}/live/live.js
                 ${CMAKE_CURRENT_LIST_DIR}/live/live.css)
  add_custom_command(OUTPUT ${live_page}
                     COMMAND ${CMAKE_COMMAND} -DDIR=${CMAKE_CURRENT_LIST_DIR}/live -DOUT=${live_page}
                             -P ${CMAKE_CURRENT_LIST_DIR}/live/embed.cmake
                     DEPENDS ${live_files} ${CMAKE_CURRENT_LIST_DIR}/live/embed.cmake
                     COMMENT "panelsim: building the live view's page in")
  add_library(panelsim_live STATIC ${CMAKE_CURRENT_LIST_DIR}/panelsim_live.cpp ${live_page})
  target_include_directories(panelsim_live PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(panelsim_live PUBLIC PkgConfig::MICROHTTPD Threads::Threads exit_status)

  add_executable(panelsim ${CMAKE_CURRENT_LIST_DIR}/panelsim_main.cpp)
  target_compile_definitions(panelsim PRIVATE PANELSIM_DEFAULT_FONT="${PANELSIM_DEFAULT_FONT}")
  # panel_core for the default port's name alone (brell_link.h): no code of
  # the senders' is linked into the virtual panel.
  target_link_libraries(panelsim PRIVATE panelsim_core panelsim_line panelsim_live panel_core)
endif()
