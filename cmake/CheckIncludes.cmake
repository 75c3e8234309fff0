# cmake -DROOT=<project> -P CheckIncludes.cmake
#
# Checks every quoted include in src/ and tools/ against the layers:
#   platform -> serial, bitmap -> protocol -> pictures -> download -> service -> widgets -> app
# A folder may include its own headers and those of the folders below it.
# Project headers are written from src/ ("protocol/Protocol.h"); a bare name
# must be a header of the including file's own folder (or, for the Qt layers,
# a resource header in res/). tools/sim shares nothing with the layers above
# platform: it is the independent oracle of the end-to-end tests. The
# platform's backends (platform/posix/, platform/win/) are its own: other
# folders include the facility headers of src/platform only.
# Each offending include is printed with its file; any makes the check fail.

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "pass -DROOT=<project folder>")
endif()

set(below_platform "")
set(below_serial platform)
set(below_bitmap platform)
set(below_protocol platform serial bitmap)
# The picture library stands on the bitmap alone: what a panel needs of a
# decode (its smallest useful size) comes in the request.
set(below_pictures platform bitmap)
set(below_download platform serial bitmap protocol pictures)
set(below_service platform serial bitmap protocol pictures download)
set(below_widgets platform serial bitmap protocol pictures download service)
set(below_app platform serial bitmap protocol pictures download service widgets)
set(below_tools_sim platform)
set(below_tools_cli platform serial bitmap protocol pictures download service)
set(below_tools_lumivod platform serial bitmap protocol pictures download service)
set(below_tools_tour platform serial bitmap protocol pictures download service widgets app)
set(layers platform serial bitmap protocol pictures download service widgets app)

file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/src/*.h ${ROOT}/src/*.cpp
     ${ROOT}/tools/*.h ${ROOT}/tools/*.cpp)
list(SORT sources)
file(GLOB tool_header_paths ${ROOT}/tools/*/*.h)
set(tool_headers "")
foreach(path IN LISTS tool_header_paths)
  get_filename_component(name ${path} NAME)
  list(APPEND tool_headers ${name})
endforeach()

set(failures 0)
foreach(source IN LISTS sources)
  # Which area: src/<layer>/... or tools/<tool>/...
  string(REGEX MATCH "^(src|tools)/([^/]+)/" _ ${source})
  if(NOT CMAKE_MATCH_2)
    continue()
  endif()
  set(top ${CMAKE_MATCH_1})
  set(folder ${CMAKE_MATCH_2})
  if(top STREQUAL "src")
    set(area ${folder})
  else()
    set(area tools_${folder})
  endif()
  if(NOT DEFINED below_${area})
    message("${source}: the folder ${top}/${folder} has no place in the layers "
            "(add it to cmake/CheckIncludes.cmake)")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  set(allowed ${below_${area}})
  if(top STREQUAL "src")
    list(APPEND allowed ${folder})
  endif()
  get_filename_component(dir ${ROOT}/${source} DIRECTORY)

  file(STRINGS ${ROOT}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
    if(header MATCHES "^([^/]+)/")
      set(target_folder ${CMAKE_MATCH_1})
      if(NOT target_folder IN_LIST layers)
        if(NOT EXISTS ${dir}/${header})
          message("${source}: #include \"${header}\": not a folder of src/")
          math(EXPR failures "${failures} + 1")
        endif()
      elseif(header MATCHES "^platform/(posix|win)/" AND NOT area STREQUAL "platform")
        message("${source}: #include \"${header}\": a backend of the platform; include "
                "its facility header from src/platform")
        math(EXPR failures "${failures} + 1")
      elseif(NOT target_folder IN_LIST allowed)
        string(REPLACE ";" ", " allowed_text "${allowed}")
        message("${source}: #include \"${header}\": ${top}/${folder} may not include "
                "${target_folder} (allowed: ${allowed_text})")
        math(EXPR failures "${failures} + 1")
      endif()
    elseif(EXISTS ${dir}/${header})
      # The folder's own header.
    elseif(("widgets" IN_LIST allowed) AND EXISTS ${ROOT}/res/${header})
      # A resource header (ids, string table) of the Qt layers.
    elseif(top STREQUAL "tools" AND NOT folder STREQUAL "sim" AND tool_headers MATCHES
                                                                 "(^|;)${header}(;|$)")
      # Another tool's library header (the tour drives the simulated module).
    else()
      message("${source}: #include \"${header}\": write project headers from src/, "
              "e.g. \"protocol/Protocol.h\"")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include(s) break the layers")
endif()
list(LENGTH sources count)
message(STATUS "include layers: ${count} files checked")
