# The README's own commands, run as a reader runs them: what it promises a
# newcomer is checked on the virtual panel.
if(TARGET panelsim AND TARGET brellview)
  add_executable(test_readme readme_test.cpp)
  target_link_libraries(test_readme PRIVATE sim_support test_os)
  target_compile_definitions(test_readme PRIVATE BRELL_README="${PROJECT_SOURCE_DIR}/README.md")
  add_dependencies(test_readme panelsim brellview)
  brell_gtest(test_readme)
endif()
