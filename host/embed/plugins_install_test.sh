#!/usr/bin/env bash
# The plugins as installed: in their folders, found by GStreamer and FFmpeg from there, and
# drawing with the installed module (no registered class), also once the prefix is moved.
#   plugins_install_test.sh BUILD_DIR GST_DIR (the element's folder, relative to the prefix)
set -euo pipefail
build=$1 gstdir=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QUORVANE_REGISTRY=$tmp/registry GST_REGISTRY=$tmp/gst-registry.bin GST_REGISTRY_FORK=no
hosted() { eval "${QV_SANITIZER_ENV:-} \"\$@\""; }
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
check() {
  local p=$1
  for f in include/quorvane/embed.h include/quorvane/embed.hpp $gstdir/libgstquorvane.so lib/frei0r-1/quorvane.so; do
    [ -f "$p/$f" ] || fail "$f is not installed"
  done
  [ "$(readlink "$p/lib/libquorvane_embed.so")" = libquorvane_embed.so.2 ] || fail "libquorvane_embed.so link"
  readelf -d "$p/$gstdir/libgstquorvane.so" | grep -q 'RUNPATH.*\[\$ORIGIN/\.\.' || fail "gst plugin RUNPATH"
  readelf -d "$p/lib/frei0r-1/quorvane.so" | grep -q 'RUNPATH.*\[\$ORIGIN/..\]' || fail "frei0r plugin RUNPATH"
  rm -f "$GST_REGISTRY"
  GST_PLUGIN_PATH=$p/$gstdir hosted gst-launch-1.0 -q videotestsrc num-buffers=3 ! \
    video/x-raw,format=BGR,width=32,height=32 ! quorvaneoverlay set="SetFrameNegative 1" ! fakesink \
    > "$tmp/gst.log" 2>&1 || { cat "$tmp/gst.log"; fail "gst-launch-1.0 with the installed element"; }
  ffmpeg -y -nostdin -v error -f lavfi -i testsrc=size=32x32:rate=30 -frames:v 1 -pix_fmt bgr24 -f rawvideo "$tmp/in.bgr"
  FREI0R_PATH=$p/lib/frei0r-1 hosted ffmpeg -y -nostdin -v error -f rawvideo -pix_fmt bgr24 -s 32x32 -i "$tmp/in.bgr" \
    -vf "frei0r=quorvane:|SetFrameNegative 1" -pix_fmt bgr24 -f rawvideo "$tmp/out.bgr" || fail "ffmpeg with the installed plugin"
  python3 - "$tmp/in.bgr" "$tmp/out.bgr" <<'PY' || fail "the installed frei0r plugin did not draw"
import sys
a, b = (open(f, "rb").read() for f in sys.argv[1:])
assert len(a) == len(b) and all(x + y == 255 for x, y in zip(a, b))
PY
}
check "$tmp/prefix"
mv "$tmp/prefix" "$tmp/moved"
check "$tmp/moved"
echo "plugins_install_test: installed, found and drawing, also moved"
