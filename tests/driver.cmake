# brellplug: exports and transfer against the recording link, allocation
# count, plughost sessions on ptys, and the binary interface of all builds.

# The driver's source as a loadable module whose link calls bind to the test
# binary's recording link: each test loads it anew, as the driver's state
# lives for one load.  -Bsymbolic keeps the module's own protocol encoder.
add_library(driver_under_test MODULE ${PROJECT_SOURCE_DIR}/driver/brellplug.cpp)
target_link_libraries(driver_under_test PRIVATE brellplug_api panel_module)
target_link_options(driver_under_test PRIVATE -Wl,-Bsymbolic)

add_executable(test_driver driver_test.cpp)
target_link_libraries(test_driver PRIVATE test_support plughost_core)
set_target_properties(test_driver PROPERTIES ENABLE_EXPORTS ON)
target_compile_definitions(test_driver PRIVATE DRIVER_TEST_MODULE="$<TARGET_FILE:driver_under_test>")
add_dependencies(test_driver driver_under_test)
brell_gtest(test_driver)

# The export list of brellplug.h against the linker's .def and version script.
add_executable(test_driver_exports driver_exports_test.cpp)
target_link_libraries(test_driver_exports PRIVATE brellplug_api)
target_compile_definitions(test_driver_exports PRIVATE
                           BRELLPLUG_DEF="${PROJECT_SOURCE_DIR}/driver/brellplug.def"
                           BRELLPLUG_VERSION_SCRIPT="${PROJECT_SOURCE_DIR}/driver/brellplug.version")
brell_gtest(test_driver_exports)

# Sessions of plughost with the built plug-in, on ptys.
add_library(driver_stub_plugin MODULE driver_stub_plugin.cpp)
set_target_properties(driver_stub_plugin PROPERTIES PREFIX "")
add_executable(test_driver_e2e driver_e2e_test.cpp)
target_link_libraries(test_driver_e2e PRIVATE test_os plughost_core)
add_dependencies(test_driver_e2e plughost brellplug driver_stub_plugin)
brell_gtest(test_driver_e2e)

# The allocator is replaced in this binary; the sanitizers bring their own.
if(NOT BRELL_SANITIZE)
  add_executable(test_driver_alloc driver_alloc_test.cpp)
  target_link_libraries(test_driver_alloc PRIVATE test_os plughost_core)
  add_dependencies(test_driver_alloc brellplug)
  brell_gtest(test_driver_alloc)
endif()

# The binary interface the display host binds to, read from each build.
set(BRELL_CHECK_EXPORTS ${CMAKE_CURRENT_SOURCE_DIR}/check_exports.sh)
set(BRELL_EXPORTS_DEF ${PROJECT_SOURCE_DIR}/driver/brellplug.def)
add_test(NAME driver_so_symbols
         COMMAND bash ${BRELL_CHECK_EXPORTS} elf ${CMAKE_NM} $<TARGET_FILE:brellplug> ${BRELL_EXPORTS_DEF})
find_program(BRELL_OBJDUMP_I686 i686-w64-mingw32-objdump)
find_program(BRELL_OBJDUMP_X86_64 x86_64-w64-mingw32-objdump)
if(BRELL_WIN32_DIR)
  add_test(NAME driver_dll32_abi
           COMMAND bash ${BRELL_CHECK_EXPORTS} pe32 ${BRELL_OBJDUMP_I686} ${BRELL_WIN32_DIR}/driver/brellplug.dll ${BRELL_EXPORTS_DEF})
endif()
if(BRELL_WIN64_DIR)
  add_test(NAME driver_dll64_exports
           COMMAND bash ${BRELL_CHECK_EXPORTS} pe64 ${BRELL_OBJDUMP_X86_64} ${BRELL_WIN64_DIR}/driver/brellplug.dll ${BRELL_EXPORTS_DEF})
endif()
foreach(check driver_so_symbols driver_dll32_abi driver_dll64_exports)
  if(TEST ${check})
    set_tests_properties(${check} PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77)
  endif()
endforeach()
