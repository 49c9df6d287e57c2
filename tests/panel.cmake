# Panel library: protocol encoder against the recording link, link against ptys.
add_executable(test_protocol protocol_test.cpp)
target_link_libraries(test_protocol PRIVATE test_support)
brell_gtest(test_protocol)

# The link's system calls are wrapped at link time, in this binary only, so
# the test can count them and make any one of them fail.  Which calls:
# the X(name, KIND) lines of WRAPPED_SYSCALLS in support/syscall_faults.h.
set(BRELL_SYSCALL_FAULTS_H ${CMAKE_CURRENT_SOURCE_DIR}/support/syscall_faults.h)
file(READ ${BRELL_SYSCALL_FAULTS_H} header)
string(REGEX MATCHALL "\n    X\\([a-z_]+, [A-Z_]+\\)" wrapped "${header}")
list(TRANSFORM wrapped REPLACE "^\n    X\\(([a-z_]+),.*" "-Wl,--wrap=\\1")
if(NOT wrapped)
  message(FATAL_ERROR "no WRAPPED_SYSCALLS lines in ${BRELL_SYSCALL_FAULTS_H}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${BRELL_SYSCALL_FAULTS_H})
add_executable(test_link_posix link_posix_test.cpp support/syscall_faults.cpp)
target_link_libraries(test_link_posix PRIVATE panel_link test_os)
target_link_options(test_link_posix PRIVATE ${wrapped})
brell_gtest(test_link_posix)

# Link handles: a caller's transport, two serial links from one thread.
add_executable(test_link_handle link_handle_test.cpp)
target_link_libraries(test_link_handle PRIVATE panel_link test_os)
# The platform halves' shared helpers (src/link_os.h) too.
target_include_directories(test_link_handle PRIVATE ${PROJECT_SOURCE_DIR}/panel/src)
brell_gtest(test_link_handle)

# The change-only display: exact writes, the lost line, the plan against brute force.
add_executable(test_display display_test.cpp)
target_link_libraries(test_display PRIVATE test_support)
brell_gtest(test_display)

# The latest-picture sender over a display on the recording link.
add_executable(test_sender sender_test.cpp)
target_link_libraries(test_sender PRIVATE test_support)
brell_gtest(test_sender)

# The public headers from C: compile as C, link the C++ library.
add_executable(test_display_c display_c_test.c)
target_link_libraries(test_display_c PRIVATE panel_core)
set_target_properties(test_display_c PROPERTIES LINKER_LANGUAGE CXX)
add_test(NAME DisplayFromC COMMAND test_display_c)
set_tests_properties(DisplayFromC PROPERTIES TIMEOUT 60)

# libbrell.so.1 defines exactly the functions the installed headers declare.
if(TARGET panel_shared)
  file(GLOB BRELL_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/panel/include/brell/*.h)
  add_test(NAME library_exports
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/dynamic_exports.sh ${CMAKE_NM} $<TARGET_FILE:panel_shared>
                   ${PROJECT_SOURCE_DIR}/panel/brell.version ${BRELL_PUBLIC_HEADERS})
endif()

# One status type: distinct numbers and texts; the module link's own numbering.
add_executable(test_status status_test.cpp)
target_link_libraries(test_status PRIVATE panel_link)
brell_gtest(test_status)
