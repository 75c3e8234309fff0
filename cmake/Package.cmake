# The Debian package, lumivo_<version>_<arch>.deb, from cmake --install:
# scripts/package makes it from a Release build, the package test from the
# build it runs in. Depends comes from the binaries (dpkg-shlibdeps); nothing
# there is written by hand. docs/packaging.md says why it is one package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumivo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Lumivo Image Utility developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "utility for serial OLED button and display modules")
set(CPACK_PACKAGE_DESCRIPTION
    "The Lumivo Image Utility drives a small OLED button or display module over a
serial port: it identifies the module, sends it commands (show a stored
picture, brightness, panel on or off) and downloads pictures into its
numbered slots.

This package holds the control panel (lumivo), the same protocol from a
shell for scripts and production lines (lumivo-cli), and a simulated module
on a pseudo-terminal (lumivo-sim).")
set(CPACK_PACKAGE_CONTACT "${LUMIVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMIVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${LUMIVO_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the binaries cannot tell: Qt's platform for Wayland desktops (lumivo
# runs through XWayland without). The pictures are read by the project's own
# decoders, so no Qt image plugin is suggested.
if(TARGET lumivo)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")
endif()
# lumivo_1.11_amd64.deb: no Debian revision, the project makes its own package.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The build folder, not the source tree, is where cpack looks for its config.
set(CPACK_OUTPUT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackConfig.cmake)
include(CPack)
