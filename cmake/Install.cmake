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
