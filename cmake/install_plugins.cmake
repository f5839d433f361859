# The embedding library and the plugins built on it (paths relative to the prefix):
#
#   lib/libquorvane_embed.so.2 (+ .so link)   the embedding library
#   include/quorvane/embed.h, embed.hpp       its C and C++ interfaces
#   lib/gstreamer-1.0/libgstquorvane.so       the GStreamer element quorvaneoverlay
#   lib/frei0r-1/quorvane.so                  the frei0r filter (FFmpeg, MLT)
#
# The plugins find the library one folder up, and the library finds the module in
# lib/quorvane/ beside itself (embed.cpp), so a moved prefix still works. GStreamer looks in
# its own plugin folder only: a prefix other than its own is named with GST_PLUGIN_PATH.
set(QV_INSTALL_GSTDIR ${QV_INSTALL_LIBDIR}/gstreamer-1.0 CACHE STRING "The GStreamer plugin, relative to the prefix")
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
