# brellplug: exports and transfer against the recording link, allocation
# count, plughost sessions on ptys, and the binary interface of all builds.

# The driver's source as a loadable module whose link calls bind to the test
# binary's recording link: each test loads it anew, as the driver's state
# lives for one load.  -Bsymbolic keeps the module's own protocol encoder.
add_library(driver_under_test MODULE ${PROJECT_SOURCE_DIR}/driver/brellplug.cpp)
target_include_directories(driver_under_test PRIVATE ${PROJECT_SOURCE_DIR}/driver)
target_link_libraries(driver_under_test PRIVATE panel_core)
target_link_options(driver_under_test PRIVATE -Wl,-Bsymbolic)

add_executable(test_driver driver_test.cpp)
target_link_libraries(test_driver PRIVATE test_support plughost_core)
set_target_properties(test_driver PROPERTIES ENABLE_EXPORTS ON)
target_compile_definitions(test_driver PRIVATE DRIVER_TEST_MODULE="$<TARGET_FILE:driver_under_test>")
add_dependencies(test_driver driver_under_test)
brell_gtest(test_driver)
