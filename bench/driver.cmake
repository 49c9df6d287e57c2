# brellplug's frame transfer: the driver's source with the real link.
add_executable(bench_driver driver_bench.cpp ${PROJECT_SOURCE_DIR}/driver/brellplug.cpp)
target_link_libraries(bench_driver PRIVATE brellplug_api panel_link test_os benchmark::benchmark benchmark::benchmark_main)
