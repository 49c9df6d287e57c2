# Virtual panel: the decoder, font reader and PNG writer on their own, then
# panelsim as a program, then the round trips from the senders' binaries.
if(TARGET panelsim)
  add_executable(test_sim_decoder sim_decoder_test.cpp)
  target_link_libraries(test_sim_decoder PRIVATE panelsim_core)
  brell_gtest(test_sim_decoder)

  add_library(sim_support STATIC sim_support.cpp)
  target_include_directories(sim_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(sim_support PUBLIC panelsim_core)
  target_compile_definitions(sim_support PUBLIC
                             BRELL_PANELSIM="$<TARGET_FILE:panelsim>"
                             PANELSIM_DEFAULT_FONT="${PANELSIM_DEFAULT_FONT}")

  add_executable(test_sim_font_png sim_font_png_test.cpp)
  target_link_libraries(test_sim_font_png PRIVATE sim_support test_os)
  brell_gtest(test_sim_font_png)

  add_executable(test_sim_panelsim sim_panelsim_test.cpp)
  target_link_libraries(test_sim_panelsim PRIVATE sim_support panel test_os)
  add_dependencies(test_sim_panelsim panelsim)
  brell_gtest(test_sim_panelsim)
endif()
