# The demo cube: drawn with the panel library, cut into host frames.
add_library(demo_cube STATIC cube.cpp)
target_include_directories(demo_cube PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(demo_cube PUBLIC panel plughost_core)
