# cmake -DBUILD=<build folder> -DOUT=<scratch folder> -DGUI=ON|OFF -P CheckInstall.cmake
# Installs the build into a scratch prefix and checks that every file is where
# a desktop, man and bash look for it.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${OUT}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(expected bin/lumivo-cli bin/lumivo-sim share/doc/lumivo/README.md
             share/man/man1/lumivo-cli.1.gz share/man/man1/lumivo-sim.1.gz
             share/bash-completion/completions/lumivo-cli)
if(GUI)
  list(APPEND expected bin/lumivo share/applications/lumivo.desktop share/man/man1/lumivo.1.gz
       share/metainfo/org.lumivo.ImageUtility.metainfo.xml)
  foreach(size 16 32 48 64 128 256)
    list(APPEND expected share/icons/hicolor/${size}x${size}/apps/lumivo.png)
  endforeach()
endif()
set(missing "")
foreach(path IN LISTS expected)
  if(NOT EXISTS ${OUT}/${path})
    list(APPEND missing ${path})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "not installed: ${missing}")
endif()
file(REMOVE_RECURSE ${OUT})
