# Panel library: protocol encoder against the recording link, link against ptys.
add_executable(test_protocol protocol_test.cpp)
target_link_libraries(test_protocol PRIVATE test_support)
brell_gtest(test_protocol)

# read/write are wrapped at link time so the test can count system calls.
add_executable(test_link_posix link_posix_test.cpp)
target_link_libraries(test_link_posix PRIVATE panel test_os)
target_link_options(test_link_posix PRIVATE -Wl,--wrap=read,--wrap=write)
brell_gtest(test_link_posix)
