#include "host/cli/av_util.h"

extern "C" {
#include <libavutil/log.h>
}

namespace qv::cli {

void QuietFfmpegLog() { av_log_set_level(AV_LOG_QUIET); }

}  // namespace qv::cli
