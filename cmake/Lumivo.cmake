# Helpers shared by every folder.

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt,
# so each area owns its own build file. lumivo_add_subfolders(EXCLUDE a b) skips some.
function(lumivo_add_subfolders)
  cmake_parse_arguments(S "" "" "EXCLUDE" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(child IN_LIST S_EXCLUDE)
      continue()
    endif()
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# The settings every target of ours is built with: the project's warnings.
function(lumivo_target_defaults target)
  target_compile_options(${target} PRIVATE ${LUMIVO_WARNINGS})
endfunction()

# lumivo_add_library(name sources...)
# A static library of ours, with the common settings.
function(lumivo_add_library name)
  add_library(${name} STATIC ${ARGN})
  lumivo_target_defaults(${name})
endfunction()

# lumivo_add_executable(name sources...)
# A program of ours, with the common settings.
function(lumivo_add_executable name)
  add_executable(${name} ${ARGN})
  lumivo_target_defaults(${name})
endfunction()

# lumivo_add_test(NAME SOURCES a.cpp b.cpp LIBS x y [QT])
# A GoogleTest program registered with ctest; QT ones run on the offscreen platform.
function(lumivo_add_test name)
  cmake_parse_arguments(T "QT" "" "SOURCES;LIBS" ${ARGN})
  lumivo_add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                        Threads::Threads)
  set(props "")
  if(T_QT)
    set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300 ${props})
endfunction()
