# plughost: the display host's part for a driver plug-in, on every platform
# (Linux loads brellplug.so, Windows brellplug.dll).  plughost_core holds
# the loader, the export binding and the frame sources, so that tests bind
# and build frames the same way.
if(WIN32)
  set(PLUGHOST_LOADER plugin_loader_win32.cpp)
else()
  set(PLUGHOST_LOADER plugin_loader_posix.cpp)
endif()
add_library(plughost_core STATIC plughost_frames.cpp plughost_api.cpp ${PLUGHOST_LOADER})
# The driver's header gives the exports' types; the driver itself is loaded
# at run time only.
target_include_directories(plughost_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
                           ${PROJECT_SOURCE_DIR}/driver ${PROJECT_SOURCE_DIR}/panel)
target_link_libraries(plughost_core PUBLIC ${CMAKE_DL_LIBS})

add_executable(plughost plughost.cpp)
target_link_libraries(plughost PRIVATE plughost_core)
# --cube draws its frames with the panel library (sim/cube.cmake).
target_link_libraries(plughost PRIVATE demo_cube)
# Built with the driver, so that "plughost brellplug.so" is ready to run.
add_dependencies(plughost brellplug)
