# The way back from `cmake --install`: removes the files that the last
# install from this build put in place, as its install_manifest.txt names
# them, and then the folders of zsift's own documentation where they are
# left empty. Nothing else is touched: a folder that holds anything else
# stays, and so does every file the manifest does not name.
#
#   cmake --build build --target uninstall
#
# MANIFEST: the manifest's path (the build's install_manifest.txt).
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "uninstall: ${MANIFEST} is missing: nothing was installed from this build "
                      "(cmake --install writes it)")
endif()
file(STRINGS "${MANIFEST}" installed)
set(folders)
foreach(path IN LISTS installed)
  if(IS_SYMLINK "${path}" OR EXISTS "${path}")
    if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
      message(STATUS "uninstall: kept ${path}: a folder, which no install of zsift makes")
      continue()
    endif()
    file(REMOVE "${path}")
    message(STATUS "uninstall: removed ${path}")
  else()
    message(STATUS "uninstall: ${path} was gone already")
  endif()
  get_filename_component(folder "${path}" DIRECTORY)
  list(APPEND folders "${folder}")
endforeach()
# zsift's documentation folders (share/doc/zsift and its examples), deepest
# first, where nothing is left in them.
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  if(folder MATCHES "/doc/zsift(/examples)?$" AND IS_DIRECTORY "${folder}"
     AND NOT IS_SYMLINK "${folder}")
    file(GLOB left LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
    if(NOT left)
      file(REMOVE_RECURSE "${folder}")
      message(STATUS "uninstall: removed the empty folder ${folder}")
    endif()
  endif()
endforeach()
