# The LCDd module: its entry points against the recording link and a clock
# of the test's own, then brell.so inside Debian's LCDd with panelsim.
if(TARGET lcdd_core)
  add_library(fake_lcdd STATIC support/fake_lcdd.cpp)
  target_include_directories(fake_lcdd PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
  target_link_libraries(fake_lcdd PUBLIC lcdd_headers)

  add_executable(test_lcdd lcdd_test.cpp)
  target_link_libraries(test_lcdd PRIVATE lcdd_core lcdd_render fake_lcdd test_support test_os panelsim_core)
  # LCDd's report() comes from this binary, found by the module with dlsym.
  set_target_properties(test_lcdd PROPERTIES ENABLE_EXPORTS ON)
  brell_gtest(test_lcdd)
endif()

# brell.so publishes LCDd's entry points alone, never the panel library inside.
if(TARGET brell_lcdd)
  add_test(NAME lcdd_exports
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/dynamic_exports.sh ${CMAKE_NM} $<TARGET_FILE:brell_lcdd>
                   ${PROJECT_SOURCE_DIR}/lcdd/brell.version)
endif()

# Debian's LCDd (package lcdproc) loads the built module and draws into panelsim.
if(TARGET brell_lcdd AND TARGET panelsim)
  add_executable(test_lcdd_e2e lcdd_e2e_test.cpp)
  target_link_libraries(test_lcdd_e2e PRIVATE lcdd_render sim_support test_os)
  # A sanitized module needs its runtimes loaded first into LCDd, which has none.
  brell_sanitizer_preload(BRELL_LCDD_PRELOAD)
  target_compile_definitions(test_lcdd_e2e PRIVATE
                             BRELL_LCDD_MODULE_DIR="$<TARGET_FILE_DIR:brell_lcdd>"
                             BRELL_LCDD_PRELOAD="${BRELL_LCDD_PRELOAD}"
                             BRELL_LCDD_DEFAULT_FONT="${BRELL_LCDD_DEFAULT_FONT}")
  add_dependencies(test_lcdd_e2e brell_lcdd panelsim)
  brell_gtest(test_lcdd_e2e)
endif()
