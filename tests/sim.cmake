# The helpers of sim/: the virtual panel's decoder, font reader and PNG
# writer on their own, then panelsim as a program, the round trips from the
# senders' binaries, and the demo cube.
if(TARGET panelsim)
  add_executable(test_sim_decoder sim_decoder_test.cpp)
  target_link_libraries(test_sim_decoder PRIVATE panelsim_core)
  brell_gtest(test_sim_decoder)

  add_library(sim_support STATIC support/sim_support.cpp)
  target_include_directories(sim_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
  target_link_libraries(sim_support PUBLIC panelsim_core test_os)
  target_compile_definitions(sim_support PUBLIC
                             BRELL_PANELSIM="$<TARGET_FILE:panelsim>"
                             PANELSIM_DEFAULT_FONT="${PANELSIM_DEFAULT_FONT}")

  add_executable(test_sim_font_png sim_font_png_test.cpp)
  target_link_libraries(test_sim_font_png PRIVATE sim_support test_os)
  brell_gtest(test_sim_font_png)

  add_executable(test_sim_panelsim sim_panelsim_test.cpp)
  target_link_libraries(test_sim_panelsim PRIVATE sim_support panel_link test_os)
  add_dependencies(test_sim_panelsim panelsim)
  brell_gtest(test_sim_panelsim)
endif()

# Round trips from the senders' binaries, once they are part of the build.
if(TARGET panelsim AND TARGET brellview)
  add_executable(test_sim_roundtrip_tool sim_roundtrip_tool_test.cpp)
  target_link_libraries(test_sim_roundtrip_tool PRIVATE sim_support test_os)
  target_compile_definitions(test_sim_roundtrip_tool PRIVATE
                             BRELL_BRELLVIEW="$<TARGET_FILE:brellview>"
                             BRELL_EXAMPLE_BMP="${CMAKE_BINARY_DIR}/examples/example.bmp")
  add_dependencies(test_sim_roundtrip_tool panelsim brellview)
  if(TARGET example_bmp)
    add_dependencies(test_sim_roundtrip_tool example_bmp)
  endif()
  brell_gtest(test_sim_roundtrip_tool)
endif()

if(TARGET panelsim)
  add_executable(test_examples examples_test.cpp)
  target_link_libraries(test_examples PRIVATE sim_support test_os)
  target_compile_definitions(test_examples PRIVATE BRELL_TWO_PANELS="$<TARGET_FILE:two_panels>")
  add_dependencies(test_examples panelsim two_panels)
  brell_gtest(test_examples)
endif()

if(TARGET panelsim AND TARGET plughost AND TARGET brellplug)
  add_executable(test_sim_roundtrip_plugin sim_roundtrip_plugin_test.cpp)
  target_link_libraries(test_sim_roundtrip_plugin PRIVATE sim_support test_os plughost_core)
  target_compile_definitions(test_sim_roundtrip_plugin PRIVATE
                             BRELL_PLUGHOST="$<TARGET_FILE:plughost>"
                             BRELL_PLUGIN="$<TARGET_FILE:brellplug>")
  add_dependencies(test_sim_roundtrip_plugin panelsim plughost brellplug)
  brell_gtest(test_sim_roundtrip_plugin)
endif()

# The demo cube of sim/demo/, against the recording link like the rest.
add_executable(test_sim_demo_cube sim_demo_cube_test.cpp)
target_link_libraries(test_sim_demo_cube PRIVATE demo_cube test_support)
brell_gtest(test_sim_demo_cube)

# The cube demo through plughost and the built plug-in, decoded as the board does.
add_executable(test_sim_demo sim_demo_test.cpp)
target_link_libraries(test_sim_demo PRIVATE demo_cube panel_link test_os panelsim_core)
add_dependencies(test_sim_demo plughost brellplug)
brell_gtest(test_sim_demo)

# The exit statuses of brellshow, panelsim and plughost, one table.
if(TARGET panelsim AND TARGET plughost AND TARGET brellshow)
  add_executable(test_exit_status exit_status_test.cpp)
  target_link_libraries(test_exit_status PRIVATE test_os GTest::gtest GTest::gtest_main)
  add_dependencies(test_exit_status panelsim plughost brellshow brellplug)
  brell_gtest(test_exit_status)
endif()
