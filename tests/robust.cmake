# Robustness: the fuzz targets' kept inputs replayed with the ordinary
# compiler; every link write failing at every position in a brellview run
# and a plug-in session; real faults on pseudo-terminals (far end gone,
# two processes racing for one port, a stalled reader).
set(BRELL_ROOT ${PROJECT_SOURCE_DIR})
include(${PROJECT_SOURCE_DIR}/fuzz/targets.cmake)
# fuzz_input.h, the fuzz folder's one header for its entry points.
add_library(fuzz_input INTERFACE)
target_include_directories(fuzz_input INTERFACE ${PROJECT_SOURCE_DIR}/fuzz)
foreach(target ${BRELL_FUZZ_TARGETS})
  if(BRELL_FUZZ_${target}_NEEDS AND NOT TARGET ${BRELL_FUZZ_${target}_NEEDS})
    continue()
  endif()
  add_executable(replay_${target} ${PROJECT_SOURCE_DIR}/fuzz/fuzz_${target}.cpp
                 ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(replay_${target} PRIVATE fuzz_input ${BRELL_FUZZ_${target}_TARGETS}
                        ${BRELL_FUZZ_${target}_LIBRARIES})
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/fuzz/regress/${target})
    add_test(NAME fuzz_regress_${target}
             COMMAND replay_${target} ${PROJECT_SOURCE_DIR}/fuzz/regress/${target})
    set_tests_properties(fuzz_regress_${target} PROPERTIES TIMEOUT 300)
  endif()
endforeach()

# Fault sweeps against the recording link; the driver as the module of
# tests/driver.cmake, reloaded for every session.
add_executable(test_robust_faults robust_faults_test.cpp)
target_link_libraries(test_robust_faults PRIVATE test_console test_os plughost_core)
set_target_properties(test_robust_faults PROPERTIES ENABLE_EXPORTS ON)
target_compile_definitions(test_robust_faults PRIVATE DRIVER_TEST_MODULE="$<TARGET_FILE:driver_under_test>")
add_dependencies(test_robust_faults driver_under_test)
brell_gtest(test_robust_faults)

# The built programs and the real link on ptys.
add_executable(test_robust_pty robust_pty_test.cpp)
target_link_libraries(test_robust_pty PRIVATE brellview_core test_os plughost_core demo_cube panel_link panelsim_core)
add_dependencies(test_robust_pty brellview plughost brellplug panelsim)
brell_gtest(test_robust_pty)
