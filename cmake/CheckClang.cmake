# cmake -DROOT=<project> -DCLANG=<clang++> -P CheckClang.cmake
#
# The fuzz build compiles the UI-free code and the simulated module with clang,
# while the ordinary build uses g++: a construct only g++ accepts would break
# it unseen. Checks every .cpp of src/platform, src/serial, src/bitmap,
# src/protocol, src/download and tools/sim with clang -fsyntax-only and the
# project's warnings; any error or warning fails, naming the file.

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT OR NOT CLANG)
  message(FATAL_ERROR "pass -DROOT=<project folder> -DCLANG=<clang++>")
endif()

file(GLOB sources ${ROOT}/src/platform/*.cpp ${ROOT}/src/serial/*.cpp ${ROOT}/src/bitmap/*.cpp
     ${ROOT}/src/protocol/*.cpp ${ROOT}/src/download/*.cpp ${ROOT}/tools/sim/*.cpp)
# The simulated module's Qt parts (PNG writing, its window) need Qt's headers.
list(FILTER sources EXCLUDE REGEX "/tools/sim/(SimImagePng|SimWindow|main)\\.cpp$")
list(SORT sources)

set(failures 0)
foreach(source IN LISTS sources)
  execute_process(
    COMMAND ${CLANG} -fsyntax-only -std=c++20 -Wall -Wextra -Wpedantic -Werror -I${ROOT}/src
            -I${ROOT}/src/serial -I${ROOT}/src/bitmap -I${ROOT}/tools/sim ${source}
    RESULT_VARIABLE result
    ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    math(EXPR failures "${failures} + 1")
    file(RELATIVE_PATH name ${ROOT} ${source})
    message("${name} does not compile with clang:\n${errors}")
  endif()
endforeach()

list(LENGTH sources count)
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of ${count} files do not compile with clang")
endif()
message("${count} files compile with clang")
