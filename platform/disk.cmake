# The disk side: files, directories, the directory search, drives.
list(APPEND ZSIFT_PLATFORM_SOURCES
  disk_side.cpp
  disk_files.cpp
  disk_search.cpp
  disk_names.cpp
  host_errors.cpp
  disk_time.cpp
  disk_dircache.cpp
  disk_drives.cpp)

macro(zsift_disk_tests)
  add_executable(platform_disk_tests
    disk_names_test.cpp
    host_errors_test.cpp
    disk_time_test.cpp
    disk_files_test.cpp
    disk_in_use_test.cpp
    disk_bigfile_test.cpp
    disk_fifo_test.cpp
    disk_readahead_test.cpp
    disk_writes_test.cpp
    disk_write_behind_test.cpp
    disk_cache_test.cpp
    disk_dirs_test.cpp
    disk_search_test.cpp
    disk_faults_test.cpp
    disk_conformance_test.cpp
    robust_close_test.cpp
    robust_lost_cwd_test.cpp)
  target_link_libraries(platform_disk_tests PRIVATE zsift_platform_fake zsift_platform_posix
                        zsift_real_host_testing GTest::gtest_main)
  gtest_discover_tests(platform_disk_tests DISCOVERY_TIMEOUT 60)
endmacro()
