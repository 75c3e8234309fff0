# cmake --install: the programs, the desktop entry and the icon in the hicolor sizes.
include(GNUInstallDirs)

foreach(program lumivo lumivo-cli lumivo-sim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

if(TARGET lumivo)
  install(FILES ${PROJECT_SOURCE_DIR}/res/desktop/lumivo.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  set(icon_dir ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  install(FILES ${PROJECT_SOURCE_DIR}/res/icon/128_16.png DESTINATION ${icon_dir}/16x16/apps
          RENAME lumivo.png)
  install(FILES ${PROJECT_SOURCE_DIR}/res/icon/128_32.png DESTINATION ${icon_dir}/32x32/apps
          RENAME lumivo.png)
  foreach(size 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/res/icon/lumivo-${size}.png
            DESTINATION ${icon_dir}/${size}x${size}/apps RENAME lumivo.png)
  endforeach()
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The man pages, the bash completion, the AppStream metadata, the copyright and
# the changelog: what a Linux install and the Debian package (cmake/Package.cmake)
# carry beside the programs. Man pages and the changelog go in compressed, as
# Debian wants them; gzip -n keeps the files the same from build to build.
if(NOT WIN32)
  find_program(LUMIVO_GZIP gzip REQUIRED)
  set(LUMIVO_APPSTREAM_ID org.lumivo.ImageUtility)
  set(LUMIVO_HOMEPAGE "https://lumivo.example/image-utility" CACHE STRING
      "The project's home page: the metadata's address and its screenshots' base")
  set(LUMIVO_PACKAGE_MAINTAINER "Lumivo Image Utility developers <maintainers@lumivo.example>"
      CACHE STRING "The Debian package's maintainer and the changelog's signer")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC LC_ALL=C date -R -d
                          "${LUMIVO_RELEASE_DATE} 12:00"
                  OUTPUT_VARIABLE LUMIVO_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)

  set(pkg_dir ${PROJECT_BINARY_DIR}/package)
  configure_file(${PROJECT_SOURCE_DIR}/res/metainfo/lumivo.metainfo.xml.in
                 ${pkg_dir}/${LUMIVO_APPSTREAM_ID}.metainfo.xml @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/res/package/changelog.in ${pkg_dir}/changelog @ONLY)

  set(compressed "")
  foreach(page lumivo lumivo-cli lumivo-sim)
    list(APPEND compressed res/man/${page}.1)
  endforeach()
  set(compressed_out "")
  foreach(source IN LISTS compressed)
    get_filename_component(name ${source} NAME)
    add_custom_command(OUTPUT ${pkg_dir}/${name}.gz
                       COMMAND ${LUMIVO_GZIP} -9nc ${PROJECT_SOURCE_DIR}/${source} > ${name}.gz
                       DEPENDS ${PROJECT_SOURCE_DIR}/${source} WORKING_DIRECTORY ${pkg_dir}
                       VERBATIM)
    list(APPEND compressed_out ${pkg_dir}/${name}.gz)
  endforeach()
  add_custom_command(OUTPUT ${pkg_dir}/changelog.gz
                     COMMAND ${LUMIVO_GZIP} -9nc changelog > changelog.gz
                     DEPENDS ${pkg_dir}/changelog WORKING_DIRECTORY ${pkg_dir} VERBATIM)
  add_custom_target(lumivo_package_files ALL DEPENDS ${compressed_out} ${pkg_dir}/changelog.gz)

  foreach(page lumivo lumivo-cli lumivo-sim)
    if(TARGET ${page})
      install(FILES ${pkg_dir}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
  endforeach()
  if(TARGET lumivo_cli_completion)
    install(FILES ${LUMIVO_COMPLETION_SCRIPT}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  endif()
  if(TARGET lumivo)
    install(FILES ${pkg_dir}/${LUMIVO_APPSTREAM_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/res/package/copyright ${pkg_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  include(${PROJECT_SOURCE_DIR}/cmake/Package.cmake)
endif()
