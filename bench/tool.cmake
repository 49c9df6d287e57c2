# A whole brellview run into a drained pty: CPU time and peak memory of the
# program against the time its bytes take on the 1,000,000-baud line.
add_executable(bench_tool tool_run_bench.cpp)
target_link_libraries(bench_tool PRIVATE test_os benchmark::benchmark)
add_dependencies(bench_tool brellview example_bmp)
