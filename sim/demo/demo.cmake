# The demo cube: drawn with the portable panel library (no link of its own, so
# tests pair it with the recording link), cut into host frames.
add_library(demo_cube STATIC ${CMAKE_CURRENT_LIST_DIR}/demo_cube.cpp)
target_include_directories(demo_cube PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(demo_cube PUBLIC panel_core brellplug_api)
