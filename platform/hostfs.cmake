# The host file systems: POSIX and in memory.
list(APPEND ZSIFT_POSIX_SOURCES posix/posix_fs.cpp)
list(APPEND ZSIFT_FAKE_SOURCES fake/fake_fs.cpp)

macro(zsift_hostfs_tests)
endmacro()
