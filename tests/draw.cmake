# Drawing layer: 2-D primitives, sine table, rotation and projection.
add_executable(test_draw draw_lines_test.cpp draw_projection_test.cpp)
target_link_libraries(test_draw PRIVATE test_support)
brell_gtest(test_draw)

# The literal sine table against the generator's rule.
find_program(BRELL_PYTHON3 python3 HINTS /usr/bin)
if(BRELL_PYTHON3)
  add_test(NAME sine_table_matches_generator
           COMMAND ${BRELL_PYTHON3} ${CMAKE_SOURCE_DIR}/scripts/sine_table.py
                   --check ${CMAKE_SOURCE_DIR}/panel/src/sine_table.cpp)
  set_tests_properties(sine_table_matches_generator PROPERTIES TIMEOUT 60)
endif()

# Drawing on a packed picture against the frame store's drawing.
add_executable(test_draw_picture draw_picture_test.cpp)
target_link_libraries(test_draw_picture PRIVATE panel_link)
brell_gtest(test_draw_picture)

# Boxes, discs, circles and text in console fonts against references written in the test.
add_executable(test_draw_shapes draw_shapes_test.cpp)
target_link_libraries(test_draw_shapes PRIVATE panel_core)
brell_gtest(test_draw_shapes)
