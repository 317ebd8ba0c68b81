# Builds lowren-VERSION-win32.zip for Windows users: lowren.exe and
# lowren-preview.exe and lowren-tree.exe (from the folder of lowren.exe), the README
# for Windows users (doc/windows-readme.txt, as README.txt) and the licence
# (LICENSE.txt), the texts with CR LF line ends for Notepad.
#
#   cmake -DLOWREN_EXE=build-windows/lowren.exe [-DLOWREN_VERSION=1.0.0]
#         [-DOUTPUT_DIR=build] -P cmake/windows-zip.cmake
#
# Skips with a message, and succeeds, when lowren.exe does not exist.
cmake_minimum_required(VERSION 3.25)

get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT DEFINED LOWREN_EXE)
  set(LOWREN_EXE "${source_dir}/build-windows/lowren.exe")
endif()
if(NOT DEFINED OUTPUT_DIR)
  set(OUTPUT_DIR "${CMAKE_BINARY_DIR}")
endif()
if(NOT DEFINED LOWREN_VERSION)
  file(STRINGS "${source_dir}/CMakeLists.txt" project_line REGEX "^project\\(lowren VERSION ")
  string(REGEX MATCH "VERSION ([0-9.]+)" unused "${project_line}")
  set(LOWREN_VERSION "${CMAKE_MATCH_1}")
endif()

if(NOT EXISTS "${LOWREN_EXE}")
  message(STATUS "SKIP: no Windows zip: ${LOWREN_EXE} does not exist (build it with the windows preset)")
  return()
endif()

set(name "lowren-${LOWREN_VERSION}-win32")
get_filename_component(output_dir "${OUTPUT_DIR}" ABSOLUTE)
set(stage "${output_dir}/_windows-zip")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}/${name}")
get_filename_component(exe_dir "${LOWREN_EXE}" DIRECTORY)
set(LOWREN_TREE_EXE "${exe_dir}/lowren-tree.exe")
if(NOT EXISTS "${LOWREN_TREE_EXE}")
  message(FATAL_ERROR "${LOWREN_TREE_EXE} does not exist beside lowren.exe")
endif()
file(COPY_FILE "${LOWREN_EXE}" "${stage}/${name}/lowren.exe")
# lowren-preview.exe comes from the same build, beside lowren.exe.
if(NOT EXISTS "${exe_dir}/lowren-preview.exe")
  message(FATAL_ERROR "no ${exe_dir}/lowren-preview.exe beside ${LOWREN_EXE}")
endif()
file(COPY_FILE "${exe_dir}/lowren-preview.exe" "${stage}/${name}/lowren-preview.exe")
file(COPY_FILE "${LOWREN_TREE_EXE}" "${stage}/${name}/lowren-tree.exe")
# A text of the source tree, in the zip with CR LF line ends.
function(add_text source member)
  file(READ "${source_dir}/${source}" content)
  string(REPLACE "\r\n" "\n" content "${content}")
  string(REPLACE "\n" "\r\n" content "${content}")
  file(WRITE "${stage}/${name}/${member}" "${content}")
endfunction()
add_text(doc/windows-readme.txt README.txt)
add_text(LICENSE LICENSE.txt)

set(zip "${output_dir}/${name}.zip")
file(REMOVE "${zip}")
# A fixed modification time rather than the moment of the build.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E tar cf "${zip}" --format=zip "--mtime=2000-01-01 00:00:00 UTC"
          "${name}/lowren.exe" "${name}/lowren-preview.exe" "${name}/lowren-tree.exe" "${name}/README.txt"
          "${name}/LICENSE.txt"
  WORKING_DIRECTORY "${stage}"
  RESULT_VARIABLE status)
file(REMOVE_RECURSE "${stage}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not write ${zip}")
endif()
message(STATUS "Windows zip: ${zip}")
