# The Python package brell, tested with Debian's pytest under the interpreter
# it was built for: luma.core's drawing against its dummy device, the bytes
# of brell.Panel, bad input, the examples.  Label python: scripts/test.sh
# runs them in the python lane (and the asan lane, with the sanitizers'
# runtimes loaded into the interpreter, which has none of its own).
if(TARGET brell_python AND TARGET panelsim)
  set(BRELL_PYTHON_TEST_ENV
      PYTHONPATH=${BRELL_PYTHON_DIR}
      BRELL_BIN_DIR=${CMAKE_BINARY_DIR}
      BRELL_SOURCE_DIR=${PROJECT_SOURCE_DIR}
      PYTHONDONTWRITEBYTECODE=1)
  if(BRELL_SANITIZE)
    brell_sanitizer_preload(preload)
    # The interpreter keeps what it allocated until exit: no leak report.
    list(APPEND BRELL_PYTHON_TEST_ENV LD_PRELOAD=${preload} ASAN_OPTIONS=detect_leaks=0)
  endif()
  # pip install . into a virtual environment, then an example from it
  # (not under the sanitizers: the environment's extension is built by pip).
  if(NOT BRELL_SANITIZE)
    add_test(NAME python_pip_install
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/python/pip_install_test.sh ${PROJECT_SOURCE_DIR}
                     $<TARGET_FILE:panelsim>)
    set_tests_properties(python_pip_install PROPERTIES LABELS python TIMEOUT 900)
  endif()
  foreach(area luma panel examples)
    add_test(NAME python_${area}
             COMMAND ${BRELL_PYTHON} -m pytest -q -p no:cacheprovider
                     ${CMAKE_CURRENT_SOURCE_DIR}/python/test_${area}.py
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(python_${area} PROPERTIES LABELS python TIMEOUT 300
                         ENVIRONMENT "${BRELL_PYTHON_TEST_ENV}")
  endforeach()
endif()
