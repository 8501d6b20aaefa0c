# Run by cpack once it has made the package. CPack gives the three members
# of a .deb (debian-binary, control.tar.gz, data.tar.gz) the modes its
# umask leaves; dpkg-deb always writes them 0644, and so does this, so that
# the umask of whoever packages makes no difference to the bytes.
find_program(VESSEL_DD dd REQUIRED)
set(mode_file "${CPACK_TOPLEVEL_DIRECTORY}/ar-member-mode")
file(WRITE "${mode_file}" "100644  ")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  file(READ "${deb}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${deb} is not an ar archive")
  endif()
  file(SIZE "${deb}" deb_size)
  # Each member: a 60-byte header (name 16, mtime 12, uid 6, gid 6, mode 8,
  # size 10, "`\n"), then its data, padded to an even length.
  set(offset 8)
  while(offset LESS deb_size)
    file(READ "${deb}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 40 8 mode)
    string(SUBSTRING "${header}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    if(NOT member_size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${deb}: no ar member header at byte ${offset}")
    endif()
    if(NOT mode STREQUAL "100644  ")
      math(EXPR mode_at "${offset} + 40")
      execute_process(
        COMMAND "${VESSEL_DD}" "of=${deb}" bs=1 seek=${mode_at} conv=notrunc status=none
        INPUT_FILE "${mode_file}"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()
    math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
file(REMOVE "${mode_file}")
