# What `cmake --install` lays out, the way Debian packages lay out a library with its
# program (paths relative to the prefix):
#
#   bin/quorvane                        the program
#   lib/libqv_win32.so.2 (+ .so link)   the Win32/COM stand-in
#   lib/libqv_graph.so.2 (+ .so link)   the graph runtime for hosts
#   lib/libqv_gdiplus.so.2 (+ .so link) the drawing services the module draws with
#   lib/quorvane/Quorvane.ax            the filter module
#   include/quorvane/                   the host headers (see include/quorvane/host.h)
#   lib/pkgconfig/quorvane.pc, lib/cmake/Quorvane/   for building hosts
#   share/man/man1/quorvane.1.gz, share/doc/quorvane/README.md
#
# Every object finds the others through a RUNPATH relative to itself ($ORIGIN), and the
# program finds the module relative to itself, so a prefix still works once moved.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Debian's layout for this package is plain lib/ (no multiarch directory): the RUNPATHs
# and the program's module lookup are derived from these, so another choice still works.
set(QV_INSTALL_LIBDIR lib CACHE STRING "Shared libraries, relative to the prefix")
set(QV_INSTALL_MODULEDIR ${QV_INSTALL_LIBDIR}/quorvane CACHE STRING "The filter module, relative to the prefix")
set(QV_INSTALL_CMAKEDIR ${QV_INSTALL_LIBDIR}/cmake/Quorvane)

file(RELATIVE_PATH qv_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${QV_INSTALL_LIBDIR})
file(RELATIVE_PATH qv_bin_to_module /${CMAKE_INSTALL_BINDIR} /${QV_INSTALL_MODULEDIR})
file(RELATIVE_PATH qv_module_to_lib /${QV_INSTALL_MODULEDIR} /${QV_INSTALL_LIBDIR})
string(REGEX REPLACE "/$" "" qv_module_to_lib "${qv_module_to_lib}")

set(QV_SHARED_LIBRARIES qv_win32 qv_graph qv_gdiplus)
foreach(lib ${QV_SHARED_LIBRARIES})
  set_target_properties(${lib} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${QV_SOVERSION}
    INSTALL_RPATH "$ORIGIN")
endforeach()
set_target_properties(quorvane PROPERTIES INSTALL_RPATH "$ORIGIN/${qv_bin_to_lib}")
set_target_properties(Quorvane PROPERTIES INSTALL_RPATH "$ORIGIN/${qv_module_to_lib}")
# Where the program looks for the module when installed (module_path.cpp).
target_compile_definitions(qv_embed_core PRIVATE QV_INSTALLED_MODULE_DIR="${qv_bin_to_module}")

install(TARGETS quorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${QV_SHARED_LIBRARIES} LIBRARY DESTINATION ${QV_INSTALL_LIBDIR})
install(TARGETS Quorvane LIBRARY DESTINATION ${QV_INSTALL_MODULEDIR})

# The host headers: the control interface and the COM basics, and what a host needs to
# build a graph and push frames, all under include/quorvane/ (the platform headers include
# each other as "win32/...", "strmbase/...", "graph/...", so that folder is on the path too).
install(FILES
    ${PROJECT_SOURCE_DIR}/include/quorvane/com.h
    ${PROJECT_SOURCE_DIR}/include/quorvane/overlay.h
    ${PROJECT_SOURCE_DIR}/include/quorvane/host.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvane)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/win32/include/win32
                  ${PROJECT_SOURCE_DIR}/platform/graph/include/graph
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvane FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_SOURCE_DIR}/platform/strmbase/include/strmbase/dshow.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvane/strmbase)

# pkg-config and CMake: both find their prefix from where they are installed.
file(RELATIVE_PATH qv_pc_to_prefix /${QV_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" qv_pc_to_prefix "${qv_pc_to_prefix}")
file(RELATIVE_PATH qv_cmake_to_prefix /${QV_INSTALL_CMAKEDIR} /)
configure_file(${PROJECT_SOURCE_DIR}/cmake/quorvane.pc.in ${PROJECT_BINARY_DIR}/quorvane.pc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/QuorvaneConfig.cmake.in ${PROJECT_BINARY_DIR}/QuorvaneConfig.cmake @ONLY)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorvaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quorvane.pc DESTINATION ${QV_INSTALL_LIBDIR}/pkgconfig)
install(FILES ${PROJECT_BINARY_DIR}/QuorvaneConfig.cmake ${PROJECT_BINARY_DIR}/QuorvaneConfigVersion.cmake
  DESTINATION ${QV_INSTALL_CMAKEDIR})

# The manual, compressed as Debian installs manuals, and the README.
find_program(QV_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/quorvane.1.gz
  COMMAND ${QV_GZIP} -9nc ${PROJECT_SOURCE_DIR}/docs/quorvane.1 > ${PROJECT_BINARY_DIR}/quorvane.1.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/quorvane.1
  VERBATIM)
add_custom_target(qv_manual ALL DEPENDS ${PROJECT_BINARY_DIR}/quorvane.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/quorvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
