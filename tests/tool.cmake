# brellview: its logic with the recording link and a recording console, the
# POSIX console's key wait on ptys, and the built program end to end.
# The board's decoder (from the virtual panel) turns a stream into the picture it leaves.
add_executable(test_tool tool_test.cpp)
target_link_libraries(test_tool PRIVATE test_console test_os panelsim_core)
brell_gtest(test_tool)

add_executable(test_tool_console tool_console_test.cpp)
# The recording link: the console disarms the stall watch, which reads the link's count.
target_link_libraries(test_tool_console PRIVATE brellview_console brellview_core test_os stall_watch test_support)
brell_gtest(test_tool_console)

add_executable(test_tool_e2e tool_e2e_test.cpp)
target_link_libraries(test_tool_e2e PRIVATE test_os)
target_compile_definitions(test_tool_e2e PRIVATE BRELL_EXAMPLE_BMP="${CMAKE_BINARY_DIR}/examples/example.bmp")
add_dependencies(test_tool_e2e brellview example_bmp)
brell_gtest(test_tool_e2e)
