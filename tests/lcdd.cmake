# The LCDd module: its entry points against the recording link and a clock
# of the test's own, then brell.so inside Debian's LCDd with panelsim.
if(TARGET lcdd_core)
  add_library(fake_lcdd STATIC support/fake_lcdd.cpp)
  target_include_directories(fake_lcdd PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
  target_include_directories(fake_lcdd PUBLIC ${PROJECT_SOURCE_DIR}/lcdd)

  add_executable(test_lcdd lcdd_test.cpp)
  target_link_libraries(test_lcdd PRIVATE lcdd_core fake_lcdd test_support test_os panelsim_core)
  # LCDd's report() comes from this binary, found by the module with dlsym.
  set_target_properties(test_lcdd PROPERTIES ENABLE_EXPORTS ON)
  brell_gtest(test_lcdd)
endif()
