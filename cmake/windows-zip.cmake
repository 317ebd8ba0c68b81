# Builds lowren-VERSION-win32.zip for Windows users: lowren.exe and the
# README (as README.txt, with CR LF line ends for Notepad).
#
#   cmake -DLOWREN_EXE=build-windows/lowren.exe [-DLOWREN_README=README.md]
#         [-DLOWREN_VERSION=1.0.0] [-DOUTPUT_DIR=build] -P cmake/windows-zip.cmake
#
# Skips with a message, and succeeds, when lowren.exe does not exist.
cmake_minimum_required(VERSION 3.25)

get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT DEFINED LOWREN_EXE)
  set(LOWREN_EXE "${source_dir}/build-windows/lowren.exe")
endif()
if(NOT DEFINED LOWREN_README)
  set(LOWREN_README "${source_dir}/README.md")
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
file(COPY_FILE "${LOWREN_EXE}" "${stage}/${name}/lowren.exe")
file(READ "${LOWREN_README}" readme)
string(REPLACE "\r\n" "\n" readme "${readme}")
string(REPLACE "\n" "\r\n" readme "${readme}")
file(WRITE "${stage}/${name}/README.txt" "${readme}")

set(zip "${output_dir}/${name}.zip")
file(REMOVE "${zip}")
# A fixed modification time rather than the moment of the build.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E tar cf "${zip}" --format=zip "--mtime=2000-01-01 00:00:00 UTC"
          "${name}/lowren.exe" "${name}/README.txt"
  WORKING_DIRECTORY "${stage}"
  RESULT_VARIABLE status)
file(REMOVE_RECURSE "${stage}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not write ${zip}")
endif()
message(STATUS "Windows zip: ${zip}")
