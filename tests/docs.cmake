# The documents' own commands (README.md and docs/), run as a reader runs
# them: what they promise a newcomer is checked on the virtual panel.
if(TARGET panelsim AND TARGET brellview)
  add_executable(test_docs docs_test.cpp)
  target_link_libraries(test_docs PRIVATE sim_support test_os test_doc_text)
  target_compile_definitions(test_docs PRIVATE BRELL_README="${PROJECT_SOURCE_DIR}/README.md"
                                              BRELL_DOCS="${PROJECT_SOURCE_DIR}/docs"
                                              BRELL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                              BRELL_SANITIZED=$<BOOL:${BRELL_SANITIZE}>)
  add_dependencies(test_docs panelsim brellview)
  foreach(program brellshow plughost brellplug brell_python)
    if(TARGET ${program})
      add_dependencies(test_docs ${program})
    endif()
  endforeach()
  brell_gtest(test_docs)
endif()

# The demo command interrupted (Ctrl-C) at several moments of each form; it
# runs in this tree, whose targets are then already built.  Not in a
# sanitized tree: the demo starts Debian's LCDd and python3, which cannot
# load a sanitized module without the runtimes preloaded, and what this
# checks is the script's signal handling, not the module.
if(TARGET panelsim AND TARGET brellview AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo"
   AND NOT BRELL_SANITIZE)
  add_test(NAME demo_interrupt
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/demo_interrupt_test.sh ${PROJECT_SOURCE_DIR}
                   ${CMAKE_BINARY_DIR})
  set_tests_properties(demo_interrupt PROPERTIES TIMEOUT 900 RUN_SERIAL ON
                       FAIL_REGULAR_EXPRESSION "FAIL")
endif()

# The service steps: the udev rule example and Debian's lcdproc.service.
add_test(NAME service_steps COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/service_test.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(service_steps PROPERTIES TIMEOUT 120)
