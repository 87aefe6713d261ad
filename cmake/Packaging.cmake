# A Debian package of the desktop program: the `halvex` binary, its desktop
# entry, icons, manual page, copyright and changelog (the install component
# "desktop"), nothing else. Its dependencies are the shared libraries the
# binary links (dpkg-shlibdeps); it needs no maintainer scripts, as the icon
# and menu caches are refreshed by their own packages' triggers.
set(CPACK_PACKAGE_NAME "halvex")
set(CPACK_PACKAGE_VENDOR "Halvex")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Browser access to a storage device behind NAT")
set(CPACK_PACKAGE_DESCRIPTION
  "Opens a tunnel through the cloud to a storage device on another network and\nshows its web page in the default browser.")
set(CPACK_PACKAGE_CONTACT "Halvex developers <dev@halvex.invalid>")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Fonts for the Chinese and Japanese texts; xdg-open for the browser.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, xdg-utils")
# CPack packages a staged install of the desktop component only, so making
# the package builds just what goes into it (not every target of the tree).
set(HALVEX_DEB_STAGE "${CMAKE_BINARY_DIR}/deb-stage")
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(CPACK_INSTALLED_DIRECTORIES "${HALVEX_DEB_STAGE};/")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
set(CPACK_OUTPUT_CONFIG_FILE "${CMAKE_BINARY_DIR}/CPackConfig.cmake")
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE "${CMAKE_BINARY_DIR}/CPackSourceConfig.cmake")
include(CPack)

# `cmake --build <dir> --target halvex_deb` writes packages/halvex_<version>_<arch>.deb.
add_custom_target(halvex_deb
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${HALVEX_DEB_STAGE}
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --component desktop --prefix ${HALVEX_DEB_STAGE}/usr --strip
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR} ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake -G DEB
  DEPENDS halvex halvex_icons halvex_docs
  COMMENT "Packaging halvex as a .deb"
  VERBATIM)
