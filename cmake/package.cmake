# The Debian package: `cpack -G DEB` in a build directory (scripts/package does it from a
# release build) makes quorvane_<version>_amd64.deb of everything `cmake --install` lays
# out, under /usr, with its dependencies computed from the shared objects (dpkg-shlibdeps).
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorvane Project")
set(CPACK_PACKAGE_CONTACT "Quorvane maintainers <maintainers@quorvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "video overlay filter: text, images and a date stamp on video")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "video overlay filter: text, images and a date stamp on video
The Quorvane overlay filter module Quorvane.ax and the quorvane command, which
renders video files and streams through it, with the libraries and headers that
other programs embed it with: the control interface, the graph runtime and the
COM stand-in (pkg-config quorvane, CMake find_package(Quorvane)).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's own libraries satisfy the program's and the module's needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
