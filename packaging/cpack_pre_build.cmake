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

# Depends is what dpkg-shlibdeps finds the programs need, with one change:
# libcurl's entry is raised to CPACK_VESSEL_LIBCURL_FLOOR, the oldest
# release the programs work with, which libcurl's symbols cannot show (they
# would allow an older one). The entry names the package that holds libcurl
# on this machine (libcurl4 on Debian 12, libcurl4t64 since the 64-bit
# time_t transition), so the package is found here, when it is made.
#
# CPack runs dpkg-shlibdeps in the staging folder, and dpkg-shlibdeps takes
# debian/shlibs.local there over a library's own symbols file; CPack removes
# that folder again before it packs. What goes into it comes from a first
# run of dpkg-shlibdeps, in a scratch folder, without it.
find_program(VESSEL_DPKG dpkg REQUIRED)
find_program(VESSEL_DPKG_QUERY dpkg-query REQUIRED)
find_program(VESSEL_DPKG_SHLIBDEPS dpkg-shlibdeps REQUIRED)
if(CPACK_VESSEL_OBJDUMP)
  set(VESSEL_OBJDUMP "${CPACK_VESSEL_OBJDUMP}")
else()
  find_program(VESSEL_OBJDUMP objdump REQUIRED)
endif()

# The staged ELF files, and the libcurl they load (by its soname).
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(elf_files)
set(curl_sonames)
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  list(APPEND elf_files "${file}")
  execute_process(COMMAND "${VESSEL_OBJDUMP}" -p "${file}"
    OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "NEEDED +libcurl\\.so\\.[0-9]+" needed "${headers}")
  foreach(entry IN LISTS needed)
    string(REGEX REPLACE "^NEEDED +" "" soname "${entry}")
    list(APPEND curl_sonames "${soname}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES curl_sonames)
list(LENGTH curl_sonames count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "the staged programs load ${count} libcurl sonames (${curl_sonames}), not one")
endif()
if(NOT curl_sonames MATCHES "^(.+)\\.so\\.([0-9]+)$")
  message(FATAL_ERROR "unexpected libcurl soname ${curl_sonames}")
endif()
set(curl_library_name "${CMAKE_MATCH_1}")
set(curl_soversion "${CMAKE_MATCH_2}")

# The package that holds that library: the file the compiler links (from
# its own library path, as the link did), followed to the file itself.
execute_process(
  COMMAND "${CPACK_VESSEL_CXX_COMPILER}" "-print-file-name=${curl_sonames}"
  OUTPUT_VARIABLE curl_file OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(NOT IS_ABSOLUTE "${curl_file}" OR NOT EXISTS "${curl_file}")
  message(FATAL_ERROR "${CPACK_VESSEL_CXX_COMPILER} finds no ${curl_sonames}")
endif()
file(REAL_PATH "${curl_file}" curl_file)
execute_process(COMMAND "${VESSEL_DPKG_QUERY}" -S "${curl_file}"
  OUTPUT_VARIABLE owner ERROR_VARIABLE owner_error RESULT_VARIABLE failed)
if(failed OR NOT owner MATCHES "^([a-z0-9][a-z0-9+.-]*)(:[a-z0-9-]+)?: ")
  message(FATAL_ERROR "${curl_file} (${curl_sonames}) belongs to no single Debian package, "
                      "so the package cannot depend on it: ${owner}${owner_error}")
endif()
set(curl_package "${CMAKE_MATCH_1}")

# What the library's symbols ask of that package, raised to the floor.
set(scratch "${CPACK_TOPLEVEL_DIRECTORY}/vessel-shlibdeps")
file(REMOVE_RECURSE "${scratch}")
file(MAKE_DIRECTORY "${scratch}/debian")
file(TOUCH "${scratch}/debian/control")
execute_process(COMMAND "${VESSEL_DPKG_SHLIBDEPS}" -O ${elf_files}
  WORKING_DIRECTORY "${scratch}"
  OUTPUT_VARIABLE substvars ERROR_VARIABLE shlibdeps_error RESULT_VARIABLE failed)
file(REMOVE_RECURSE "${scratch}")
if(failed OR NOT substvars MATCHES "(^|\n)shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps failed: ${shlibdeps_error}")
endif()
set(depends "${CMAKE_MATCH_2}")
string(REPLACE ", " ";" entries "${depends}")
set(curl_version)
set(curl_found OFF)
foreach(entry IN LISTS entries)
  if(entry MATCHES "^([^ ]+)( \\(>= ([^)]+)\\))?$" AND CMAKE_MATCH_1 STREQUAL curl_package)
    set(curl_found ON)
    set(curl_version "${CMAKE_MATCH_3}")
  endif()
endforeach()
if(NOT curl_found)
  message(FATAL_ERROR "dpkg-shlibdeps names no ${curl_package} (which holds ${curl_file}): "
                      "${depends}")
endif()
set(curl_floor "${CPACK_VESSEL_LIBCURL_FLOOR}")
if(curl_version)
  # dpkg --compare-versions exits 0 when the relation holds: here, when the
  # symbols ask for more than the floor.
  execute_process(COMMAND "${VESSEL_DPKG}" --compare-versions "${curl_version}" gt "${curl_floor}"
    RESULT_VARIABLE symbols_above_floor)
  if(symbols_above_floor EQUAL 0)
    set(curl_floor "${curl_version}")
  endif()
endif()

file(MAKE_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}/debian")
file(WRITE "${CPACK_TEMPORARY_DIRECTORY}/debian/shlibs.local"
  "${curl_library_name} ${curl_soversion} ${curl_package} (>= ${curl_floor})\n")
