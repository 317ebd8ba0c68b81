# CPack pre-build script: readies the staging tree as Debian ships its
# packages. Strips the programs as dh_strip does (symbols, and the .comment
# and .note sections), and compresses the manual pages and the changelog
# with gzip -9n (no name or time stamp inside, so that the package is the
# same from one build to the next). CPACK_LOWREN_STRIP names the strip
# program.
file(GLOB programs "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*")
foreach(program IN LISTS programs)
  execute_process(
    COMMAND "${CPACK_LOWREN_STRIP}" --remove-section=.comment --remove-section=.note "${program}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip failed on ${program}")
  endif()
endforeach()

find_program(GZIP gzip REQUIRED)
file(GLOB_RECURSE compressed
     "${CPACK_TEMPORARY_DIRECTORY}/*/share/man/man[1-9]/*.[1-9]"
     "${CPACK_TEMPORARY_DIRECTORY}/*/share/doc/*/changelog")
foreach(file IN LISTS compressed)
  execute_process(COMMAND "${GZIP}" -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
endforeach()
