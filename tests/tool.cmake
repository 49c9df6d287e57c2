# brellview: its logic with the recording link and a recording console, the
# POSIX console's key wait on ptys, and the built program end to end.
# The board's decoder (from the virtual panel) turns a stream into the picture it leaves.
add_executable(test_tool tool_test.cpp tool_recording_console.cpp)
target_link_libraries(test_tool PRIVATE brellview_core test_support test_os panelsim_core)
brell_gtest(test_tool)

add_executable(test_tool_console tool_console_test.cpp
               ${CMAKE_SOURCE_DIR}/tool/console_posix.cpp ${CMAKE_SOURCE_DIR}/tool/console_text.cpp)
target_include_directories(test_tool_console PRIVATE ${CMAKE_SOURCE_DIR}/tool)
target_link_libraries(test_tool_console PRIVATE test_os stall_watch)
brell_gtest(test_tool_console)

add_executable(test_tool_e2e tool_e2e_test.cpp)
target_link_libraries(test_tool_e2e PRIVATE test_os)
target_compile_definitions(test_tool_e2e PRIVATE BRELL_EXAMPLE_BMP="${CMAKE_BINARY_DIR}/examples/example.bmp")
add_dependencies(test_tool_e2e brellview example_bmp)
brell_gtest(test_tool_e2e)
