# Fails, naming them, when BINARY imports functions that the portable POSIX
# build must not call: Linux's own calls and GNU extensions of the C
# library. The toolchain's own symbols (__*_chk and the like) are fine.
#   cmake -DNM=nm -DBINARY=path -P check_imports.cmake
cmake_minimum_required(VERSION 3.25)
set(forbidden renameat2 getdents getdents64 syscall statfs statfs64 fstatfs fstatfs64 ioctl
    statx strchrnul memrchr mempcpy)
execute_process(COMMAND ${NM} -D --undefined-only ${BINARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR listing STREQUAL "")
  message(FATAL_ERROR "${NM} could not list the imports of ${BINARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(found "")
foreach(line IN LISTS lines)
  # "                 U renameat2@GLIBC_2.28"
  string(REGEX REPLACE "^.* U ([^@ ]+).*$" "\\1" symbol "${line}")
  if(symbol IN_LIST forbidden)
    list(APPEND found ${symbol})
  endif()
endforeach()
if(found)
  list(JOIN found " " found)
  message(FATAL_ERROR "${BINARY} imports ${found}")
endif()
list(LENGTH lines count)
message(STATUS "${BINARY}: ${count} imports, none of: ${forbidden}")
