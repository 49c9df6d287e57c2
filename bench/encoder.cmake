# Encoder cost with the link going nowhere: no port open, every write -3 at once.
add_executable(bench_encoder encoder_bench.cpp)
target_link_libraries(bench_encoder PRIVATE panel_link benchmark::benchmark benchmark::benchmark_main)
