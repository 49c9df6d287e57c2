# Panel library: protocol encoder against the recording link, link against ptys.
add_executable(test_protocol protocol_test.cpp)
target_link_libraries(test_protocol PRIVATE test_support)
brell_gtest(test_protocol)

# The link's system calls are wrapped at link time, in this binary only, so
# the test can count them and make any one of them fail.
add_executable(test_link_posix link_posix_test.cpp support/syscall_faults.cpp)
target_link_libraries(test_link_posix PRIVATE panel_link test_os)
target_link_options(test_link_posix PRIVATE
  -Wl,--wrap=open,--wrap=flock,--wrap=ioctl,--wrap=tcgetattr,--wrap=tcsetattr,--wrap=fcntl,--wrap=read,--wrap=write)
brell_gtest(test_link_posix)
