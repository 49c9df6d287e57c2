# plughost: the display host's part for a driver plug-in, on every platform
# (Linux loads brellplug.so, Windows brellplug.dll).  The frame sources are
# a library of their own so that tests build the same frames.
add_library(plughost_frames STATIC plughost_frames.cpp)
target_include_directories(plughost_frames PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

if(WIN32)
  set(PLUGHOST_LOADER plugin_loader_win32.cpp)
else()
  set(PLUGHOST_LOADER plugin_loader_posix.cpp)
endif()
add_executable(plughost plughost.cpp ${PLUGHOST_LOADER})
# The driver's header gives the exports' types; the driver itself is loaded
# at run time only.
target_include_directories(plughost PRIVATE ${PROJECT_SOURCE_DIR}/driver ${PROJECT_SOURCE_DIR}/panel)
target_link_libraries(plughost PRIVATE plughost_frames ${CMAKE_DL_LIBS})
# Built with the driver, so that "plughost ./brellplug.so" is ready to run.
add_dependencies(plughost brellplug)
