# Read by cpack before it makes a package. Every time stamp in the package
# is the time of the last commit (unless SOURCE_DATE_EPOCH is set already),
# so that packaging one commit again, anywhere, gives the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_program(VESSEL_GIT git)
  if(VESSEL_GIT)
    execute_process(
      COMMAND "${VESSEL_GIT}" -C "${CPACK_VESSEL_SOURCE_DIR}" log -1 --format=%ct
      OUTPUT_VARIABLE vessel_epoch
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
  endif()
  if(vessel_epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${vessel_epoch}")
  else()
    message(STATUS "vessel: no git commit and no SOURCE_DATE_EPOCH: "
                   "the package takes the files' own times")
  endif()
endif()
