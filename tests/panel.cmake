# Panel library: protocol encoder against the recording link, link against ptys.
add_executable(test_protocol protocol_test.cpp)
target_link_libraries(test_protocol PRIVATE test_support)
brell_gtest(test_protocol)

# The link's system calls are wrapped at link time, in this binary only, so
# the test can count them and make any one of them fail.
add_executable(test_link_posix link_posix_test.cpp support/syscall_faults.cpp)
target_link_libraries(test_link_posix PRIVATE panel test_os)
target_link_options(test_link_posix PRIVATE
  -Wl,--wrap=open,--wrap=flock,--wrap=ioctl,--wrap=tcgetattr,--wrap=tcsetattr,--wrap=fcntl,--wrap=read,--wrap=write)
brell_gtest(test_link_posix)

# The change-only display: exact writes, the lost line, the plan against brute force.
add_executable(test_display display_test.cpp)
target_link_libraries(test_display PRIVATE test_support)
brell_gtest(test_display)

# Its header from C: compiles as C, links the C++ library.
add_executable(test_display_c display_c_test.c support/recording_link.cpp)
target_include_directories(test_display_c PRIVATE support)
target_link_libraries(test_display_c PRIVATE panel_core)
set_target_properties(test_display_c PROPERTIES LINKER_LANGUAGE CXX)
add_test(NAME DisplayFromC COMMAND test_display_c)
set_tests_properties(DisplayFromC PROPERTIES TIMEOUT 60)
