# Drawing layer: 2-D primitives, sine table, rotation and projection, the demo cube.
add_executable(test_draw draw_lines_test.cpp draw_projection_test.cpp)
target_link_libraries(test_draw PRIVATE test_support)
brell_gtest(test_draw)

# The literal sine table against the generator's rule.
find_program(BRELL_PYTHON3 python3 HINTS /usr/bin)
if(BRELL_PYTHON3)
  add_test(NAME sine_table_matches_generator
           COMMAND ${BRELL_PYTHON3} ${CMAKE_SOURCE_DIR}/scripts/sine_table.py
                   --check ${CMAKE_SOURCE_DIR}/panel/sine_table.cpp)
  set_tests_properties(sine_table_matches_generator PROPERTIES TIMEOUT 60)
endif()

# The demo cube of sim/demo/, against the recording link like the rest.
add_executable(test_draw_cube draw_cube_test.cpp)
target_link_libraries(test_draw_cube PRIVATE demo_cube test_support)
brell_gtest(test_draw_cube)

# The cube demo through plughost and the built plug-in, decoded as the board does.
add_executable(test_draw_demo draw_demo_test.cpp)
target_link_libraries(test_draw_demo PRIVATE demo_cube panel test_os panelsim_core)
add_dependencies(test_draw_demo plughost brellplug)
brell_gtest(test_draw_demo)
