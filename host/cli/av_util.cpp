/*
 * Tells URLs from file names, sets FFmpeg's log level and chooses the colour tags of a YUV output,
 * where the matrix is settled first because missing primaries and transfer follow it.
 */
#include "host/cli/av_util.h"

extern "C" {
#include <libavutil/log.h>
}

namespace qv::cli {

bool IsUrl(const std::string& name) {
  const size_t colon = name.find("://");
  return colon != std::string::npos && colon > 0 &&
         name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") == colon;
}

void QuietFfmpegLog() { av_log_set_level(AV_LOG_QUIET); }

AVColorSpace AssumedMatrix(int height) { return height > 576 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M; }

OutputColour OutputColourFor(AVColorSpace inputMatrix, AVColorPrimaries inputPrimaries,
                             AVColorTransferCharacteristic inputTransfer, int outputHeight) {
  OutputColour c;
  const bool sdMatrix = inputMatrix == AVCOL_SPC_SMPTE170M || inputMatrix == AVCOL_SPC_BT470BG;
  // Any other matrix gives way to the assumed one: BT.709 at 720 lines, SMPTE170M at 576.
  c.matrix = inputMatrix == AVCOL_SPC_BT709 || sdMatrix ? inputMatrix : AssumedMatrix(outputHeight);
  const bool hd = c.matrix == AVCOL_SPC_BT709;
  switch (inputPrimaries) {
    case AVCOL_PRI_BT709:
    case AVCOL_PRI_SMPTE170M:
    case AVCOL_PRI_BT470BG:
      c.primaries = inputPrimaries;
      break;
    default:
      c.primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
  }
  switch (inputTransfer) {
    case AVCOL_TRC_BT709:
    case AVCOL_TRC_SMPTE170M:
    case AVCOL_TRC_BT1361_ECG:
    case AVCOL_TRC_IEC61966_2_1:
      c.transfer = inputTransfer;
      break;
    default:
      c.transfer = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
  }
  return c;
}

}  // namespace qv::cli
