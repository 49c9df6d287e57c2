# The project's scripts: what fuzz/run.sh builds for the targets it is
# given, and scripts/package_test.sh refusing a build folder it must not
# use (both with a stand-in cmake, so they build nothing); the code
# map (docs/architecture.md) against the folders and programs of the tree.
foreach(check fuzz_run package_test_guard code_map demo_film)
  add_test(NAME script_${check} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/${check}_test.sh ${PROJECT_SOURCE_DIR})
  set_tests_properties(script_${check} PROPERTIES TIMEOUT 300)
endforeach()

# The panel library's objects built once and linked once into each program,
# read from this tree's own link commands.
if(BRELL_PYTHON3)
  add_test(NAME script_link_once
           COMMAND ${BRELL_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/link_once_check.py ${CMAKE_BINARY_DIR})
  set_tests_properties(script_link_once PROPERTIES TIMEOUT 60)
  # The README and docs/: every document linked from the README, every
  # relative link leading to a file and a heading that exist.
  add_test(NAME script_doc_links
           COMMAND ${BRELL_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/doc_links_test.py ${PROJECT_SOURCE_DIR})
  set_tests_properties(script_doc_links PROPERTIES TIMEOUT 60)
endif()
