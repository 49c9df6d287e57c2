# Drawing layer: the demo cube (clear + 12 rotated edges) and its parts.
add_executable(bench_draw draw_bench.cpp)
target_link_libraries(bench_draw PRIVATE demo_cube panel_link benchmark::benchmark benchmark::benchmark_main)
