# Fails when a source file of FOLDER includes a project header from a folder
# outside ALLOWED (folder names, separated by commas), naming the file and
# the line.
#   cmake -DSOURCE_DIR=<tree> -DFOLDER=read -DALLOWED=base,codec,read -P check-includes.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" ALLOWED "${ALLOWED}")
file(GLOB files ${SOURCE_DIR}/${FOLDER}/*.h ${SOURCE_DIR}/${FOLDER}/*.cpp)
set(failed "")
foreach(file IN LISTS files)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*" "\\1" folder "${line}")
    if(NOT folder IN_LIST ALLOWED)
      file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
      list(APPEND failed "${name}: ${line}")
    endif()
  endforeach()
endforeach()
if(failed)
  list(JOIN failed "\n  " shown)
  message(FATAL_ERROR "${FOLDER}/ may include only ${ALLOWED}:\n  ${shown}")
endif()
