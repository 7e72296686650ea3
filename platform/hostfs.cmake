# The host file systems: POSIX and in memory.
list(APPEND ZSIFT_POSIX_SOURCES posix/posix_fs.cpp)
list(APPEND ZSIFT_FAKE_SOURCES fake/fake_fs.cpp)

macro(zsift_hostfs_tests)
  # One binary: the conformance suite on both hosts, the fake's own API, and
  # what only the real host can show.
  add_executable(platform_hostfs_tests hostfs_conformance_test.cpp fake/fake_fs_test.cpp
                                       posix/posix_fs_test.cpp)
  target_link_libraries(platform_hostfs_tests PRIVATE zsift_platform_fake zsift_platform_posix
                                                      zsift_real_host_testing GTest::gtest_main)
  gtest_discover_tests(platform_hostfs_tests DISCOVERY_TIMEOUT 60)
endmacro()
