# The console side: process, video, keyboard, standard handles; and the
# process half of both hosts.
list(APPEND ZSIFT_PLATFORM_SOURCES console_side.cpp console_screen.cpp console_painter.cpp
     console_key_decoder.cpp)
list(APPEND ZSIFT_POSIX_SOURCES posix/posix_process.cpp)
list(APPEND ZSIFT_FAKE_SOURCES fake/fake_process.cpp)

macro(zsift_console_tests)
  add_executable(platform_console_tests
    console_key_decoder_test.cpp
    console_painter_test.cpp
    console_side_test.cpp
    posix/posix_process_test.cpp)
  target_link_libraries(platform_console_tests PRIVATE zsift_platform_fake zsift_platform_posix
                        GTest::gtest_main)
  gtest_discover_tests(platform_console_tests DISCOVERY_TIMEOUT 60)
endmacro()
