# cmake -DROOT=<project> -DCOMMANDS=<build>/compile_commands.json -DCLANG=<clang++>
#       [-DFOLDERS=<regex>] -P CheckClang.cmake
#
# The fuzz build compiles our libraries and tools with clang, while the
# ordinary build uses g++: a construct only g++ accepts would break it unseen.
# Checks every .cpp of src/ and tools/ that the build compiles, with the
# build's own include folders and definitions (so Qt's headers for the
# widgets and dialogs, and only the files of this platform), with clang
# -fsyntax-only, the project's warnings and -Werror; any error or warning
# fails, naming the file. FOLDERS (a regular expression, default "(src|tools)/")
# narrows it to the files whose path in the project it starts.

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT OR NOT CLANG OR NOT COMMANDS)
  message(FATAL_ERROR "pass -DROOT=<project folder> -DCOMMANDS=<compile_commands.json> "
                      "-DCLANG=<clang++>")
endif()

if(NOT FOLDERS)
  set(FOLDERS "(src|tools)/")
endif()

file(READ ${COMMANDS} json)
string(JSON count LENGTH ${json})
math(EXPR last "${count} - 1")
set(checked 0)
set(failures 0)
set(seen "")
foreach(index RANGE ${last})
  string(JSON source GET ${json} ${index} file)
  file(RELATIVE_PATH name ${ROOT} ${source})
  if(NOT name MATCHES "^${FOLDERS}.*\\.cpp$" OR NOT name MATCHES "^(src|tools)/"
     OR source IN_LIST seen)
    continue()
  endif()
  list(APPEND seen ${source})
  string(JSON command GET ${json} ${index} command)
  separate_arguments(words UNIX_COMMAND "${command}")
  # What the file needs of the build: include folders, definitions, the standard.
  set(flags "")
  set(take_next FALSE)
  foreach(word IN LISTS words)
    if(take_next)
      list(APPEND flags ${word})
      set(take_next FALSE)
    elseif(word STREQUAL "-isystem" OR word STREQUAL "-include" OR word STREQUAL "-iquote")
      list(APPEND flags ${word})
      set(take_next TRUE)
    elseif(word MATCHES "^-(I|D|isystem|std=)")
      list(APPEND flags ${word})
    endif()
  endforeach()
  execute_process(
    COMMAND ${CLANG} -fsyntax-only -Wall -Wextra -Wpedantic -Werror ${flags} ${source}
    RESULT_VARIABLE result
    ERROR_VARIABLE errors)
  math(EXPR checked "${checked} + 1")
  if(NOT result EQUAL 0)
    math(EXPR failures "${failures} + 1")
    message("${name} does not compile with clang:\n${errors}")
  endif()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no file of ${FOLDERS} in ${COMMANDS}")
endif()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of ${checked} files do not compile with clang")
endif()
message("${checked} files compile with clang")
