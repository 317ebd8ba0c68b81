# CPack pre-build script: compresses every manual page in the staging tree
# with gzip -9n (no name or time stamp inside, so the package is the same
# from one build to the next), as Debian ships them. Without gzip the pages
# stay as they are.
find_program(GZIP gzip)
if(NOT GZIP)
  message(STATUS "gzip not found: manual pages are packaged uncompressed")
  return()
endif()
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*/share/man/man[1-9]/*.[1-9]")
foreach(page IN LISTS pages)
  execute_process(COMMAND "${GZIP}" -9nf "${page}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${page}")
  endif()
endforeach()
