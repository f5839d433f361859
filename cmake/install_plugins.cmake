# The embedding library and the plugins built on it (paths relative to the prefix):
#
#   lib/libquorvane_embed.so.2 (+ .so link)   the embedding library
#   include/quorvane/embed.h, embed.hpp       its C and C++ interfaces
#   lib/<multiarch>/gstreamer-1.0/libgstquorvane.so  the GStreamer element quorvaneoverlay
#   lib/frei0r-1/quorvane.so                  the frei0r filter (FFmpeg, MLT)
#
# The plugins find the library one folder up, and the library finds the module in
# lib/quorvane/ beside itself (embed.cpp), so a moved prefix still works. GStreamer looks in
# its own plugin folder only: a prefix other than /usr is named with GST_PLUGIN_PATH.
# GStreamer's own plugin folder relative to its prefix (Debian: lib/x86_64-linux-gnu/gstreamer-1.0),
# so the package's element is found without GST_PLUGIN_PATH.
pkg_get_variable(qv_gst_pluginsdir gstreamer-1.0 pluginsdir)
pkg_get_variable(qv_gst_prefix gstreamer-1.0 prefix)
set(qv_gst_default ${QV_INSTALL_LIBDIR}/gstreamer-1.0)
if(qv_gst_pluginsdir AND qv_gst_prefix)
  file(RELATIVE_PATH qv_gst_default ${qv_gst_prefix} ${qv_gst_pluginsdir})
endif()
set(QV_INSTALL_GSTDIR ${qv_gst_default} CACHE STRING "The GStreamer plugin, relative to the prefix")
set(QV_INSTALL_FREI0RDIR ${QV_INSTALL_LIBDIR}/frei0r-1 CACHE STRING "The frei0r plugin, relative to the prefix")

file(RELATIVE_PATH qv_lib_to_module /${QV_INSTALL_LIBDIR} /${QV_INSTALL_MODULEDIR})
file(RELATIVE_PATH qv_gst_to_lib /${QV_INSTALL_GSTDIR} /${QV_INSTALL_LIBDIR})
file(RELATIVE_PATH qv_frei0r_to_lib /${QV_INSTALL_FREI0RDIR} /${QV_INSTALL_LIBDIR})
string(REGEX REPLACE "/$" "" qv_gst_to_lib "${qv_gst_to_lib}")
string(REGEX REPLACE "/$" "" qv_frei0r_to_lib "${qv_frei0r_to_lib}")
target_compile_definitions(quorvane_embed PRIVATE QV_EMBED_MODULE_DIR="${qv_lib_to_module}")

set_target_properties(quorvane_embed PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${QV_SOVERSION}
  INSTALL_RPATH "$ORIGIN")
set_target_properties(gstquorvane PROPERTIES INSTALL_RPATH "$ORIGIN/${qv_gst_to_lib}")
set_target_properties(quorvane_frei0r PROPERTIES INSTALL_RPATH "$ORIGIN/${qv_frei0r_to_lib}")

install(TARGETS quorvane_embed LIBRARY DESTINATION ${QV_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/host/embed/include/quorvane/embed.h
              ${PROJECT_SOURCE_DIR}/host/embed/include/quorvane/embed.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvane)
install(TARGETS gstquorvane LIBRARY DESTINATION ${QV_INSTALL_GSTDIR})
install(TARGETS quorvane_frei0r LIBRARY DESTINATION ${QV_INSTALL_FREI0RDIR})

if(BUILD_TESTING)
  # host/embed/plugins_install_test.sh: the prefix installed, moved, the plugins found and drawing.
  add_test(NAME plugins_install_test COMMAND ${PROJECT_SOURCE_DIR}/host/embed/plugins_install_test.sh ${PROJECT_BINARY_DIR} ${QV_INSTALL_GSTDIR})
  set_tests_properties(plugins_install_test PROPERTIES TIMEOUT 120
    ENVIRONMENT "QV_SANITIZER_ENV=${QV_SANITIZER_ENV};LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
endif()
