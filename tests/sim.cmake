# Virtual panel: the decoder on its own, then panelsim as a program.
if(TARGET panelsim_core)
  add_executable(test_sim_decoder sim_decoder_test.cpp)
  target_link_libraries(test_sim_decoder PRIVATE panelsim_core)
  brell_gtest(test_sim_decoder)
endif()
