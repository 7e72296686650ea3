# The console side: process, video, keyboard, standard handles; and the
# process half of both hosts.
list(APPEND ZSIFT_PLATFORM_SOURCES console_side.cpp)
list(APPEND ZSIFT_POSIX_SOURCES posix/posix_process.cpp)
list(APPEND ZSIFT_FAKE_SOURCES fake/fake_process.cpp)

macro(zsift_console_tests)
endmacro()
