# A Debian package of the desktop program: the `halvex` binary, its desktop
# entry and icons (the install component "desktop"), nothing else.
set(CPACK_PACKAGE_NAME "halvex")
set(CPACK_PACKAGE_VENDOR "Halvex")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Browser access to a storage device behind NAT")
set(CPACK_PACKAGE_DESCRIPTION
  "Opens a tunnel through the cloud to a storage device on another network and\nshows its web page in the default browser.")
set(CPACK_PACKAGE_CONTACT "Halvex developers <dev@halvex.invalid>")
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Fonts for the Chinese and Japanese texts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
# Only the desktop component goes into the package, as one package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};desktop;/")
set(CPACK_OUTPUT_CONFIG_FILE "${CMAKE_BINARY_DIR}/CPackConfig.cmake")
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE "${CMAKE_BINARY_DIR}/CPackSourceConfig.cmake")
include(CPack)
