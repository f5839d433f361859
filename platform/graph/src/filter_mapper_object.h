// The filter mapper object, for the runtime's class factory.
#pragma once

#include "quorvane/com.h"

namespace qv::graph::detail {

HRESULT CreateFilterMapper(REFIID riid, void** ppv);

}  // namespace qv::graph::detail
