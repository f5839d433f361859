// Visibility of the graph runtime's host interface: the library is built hidden by
// default and only what is marked here (plus the two in-process server exports) leaves it.
#pragma once

#if defined(QV_GRAPH_BUILDING)
#define QV_GRAPH_API __attribute__((visibility("default")))
#else
#define QV_GRAPH_API
#endif
