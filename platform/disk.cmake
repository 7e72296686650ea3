# The disk side: files, directories, the directory search, drives.
list(APPEND ZSIFT_PLATFORM_SOURCES disk_side.cpp)

macro(zsift_disk_tests)
endmacro()
