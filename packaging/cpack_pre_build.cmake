# Run by cpack once the files are staged, before the package is made.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

# An install creates folders through the umask, even with default folder
# permissions given; in the package every folder is rwxr-xr-x.
file(GLOB_RECURSE staged_dirs LIST_DIRECTORIES true
  "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(dir IN LISTS staged_dirs)
  if(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}")
    file(CHMOD "${dir}" PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE
      GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()

# CPack runs dpkg-shlibdeps in the staging folder, and dpkg-shlibdeps takes
# debian/shlibs.local there over a library's own symbols file; CPack removes
# that folder again before it packs.
file(MAKE_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}/debian")
file(COPY_FILE "${CPACK_VESSEL_SHLIBS_LOCAL}"
     "${CPACK_TEMPORARY_DIRECTORY}/debian/shlibs.local")
