# plughost: the display host's part for a driver plug-in, on every platform
# (Linux loads brellplug.so, Windows brellplug.dll).  plughost_core holds
# the loader, the export binding and the frame sources, so that tests bind
# and build frames the same way.
if(WIN32)
  set(PLUGHOST_OS_SOURCES plughost_loader_win32.cpp plughost_pause_win32.cpp)
else()
  set(PLUGHOST_OS_SOURCES plughost_loader_posix.cpp plughost_pause_posix.cpp)
endif()
list(TRANSFORM PLUGHOST_OS_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
add_library(plughost_core STATIC ${CMAKE_CURRENT_LIST_DIR}/plughost_frames.cpp
            ${CMAKE_CURRENT_LIST_DIR}/plughost_api.cpp ${PLUGHOST_OS_SOURCES})
target_link_libraries(plughost_core PUBLIC stall_watch)
# The driver's header gives the exports' types and the host frame; the driver
# itself is loaded at run time only.
target_include_directories(plughost_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(plughost_core PUBLIC brellplug_api ${CMAKE_DL_LIBS})
# Where an installation keeps the plug-in, for the hint when it is not found.
target_compile_definitions(plughost_core PRIVATE BRELL_INSTALL_LIBDIR="${CMAKE_INSTALL_LIBDIR}")

add_executable(plughost ${CMAKE_CURRENT_LIST_DIR}/plughost_main.cpp)
# --cube draws its frames with the panel library (sim/demo/); the frame store
# comes with the encoder, which wants a link, so the program takes the real
# one (it never opens it: the plug-in holds the port).
target_link_libraries(plughost PRIVATE plughost_core demo_cube stall_watch exit_status)
# Built with the driver, so that "plughost brellplug.so" is ready to run.
add_dependencies(plughost brellplug)
