#include "host/cli/bgr_to_yuv_kernels.h"

namespace qv::cli::bgr_to_yuv {
void InitAvx2(Kernels*) {}
}
