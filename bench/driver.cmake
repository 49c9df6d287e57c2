# brellplug's frame transfer: the driver's source with the real link.
add_executable(bench_driver driver_bench.cpp ${PROJECT_SOURCE_DIR}/driver/brellplug.cpp)
target_include_directories(bench_driver PRIVATE ${PROJECT_SOURCE_DIR}/driver)
target_link_libraries(bench_driver PRIVATE panel test_os benchmark::benchmark benchmark::benchmark_main)
