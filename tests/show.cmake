# brellshow: the decoders and dithers through the program, on the virtual
# panel (pictures, streams, a stalled panel, bad input, port errors).
if(TARGET brellshow AND TARGET panelsim)
  add_executable(test_show show_test.cpp)
  target_link_libraries(test_show PRIVATE sim_support test_os test_doc_text)
  target_compile_definitions(test_show PRIVATE BRELL_BRELLSHOW="$<TARGET_FILE:brellshow>"
                                               BRELL_BRELLVIEW="$<TARGET_FILE:brellview>"
                                               BRELL_DOCS="${PROJECT_SOURCE_DIR}/docs")
  add_dependencies(test_show brellshow panelsim brellview)
  target_link_libraries(test_show PRIVATE GTest::gtest GTest::gtest_main)
  gtest_discover_tests(test_show TEST_FILTER "-BrellshowPaced.*" DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  # A clock held against the virtual panel's line: alone, as other tests'
  # load slows the virtual panel.
  gtest_discover_tests(test_show TEST_FILTER "BrellshowPaced.*" DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120 RUN_SERIAL ON)
endif()

# The dithers for what moves, on show_core itself.
if(TARGET show_core)
  add_executable(test_dither dither_test.cpp)
  target_link_libraries(test_dither PRIVATE show_core)
  brell_gtest(test_dither)
  add_executable(test_picture_light picture_light_test.cpp)
  target_link_libraries(test_picture_light PRIVATE show_core)
  target_include_directories(test_picture_light PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
  brell_gtest(test_picture_light)
endif()

# A tool the test command installs, hidden in a private mount namespace:
# the tests that need it fail by name (tests/support/required.h).
if(TARGET test_show AND TARGET test_lcdd_e2e)
  add_test(NAME script_required_tools
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/required_tools_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(script_required_tools PROPERTIES TIMEOUT 600)
endif()
