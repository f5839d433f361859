#!/usr/bin/env bash
# The frei0r plugin in FFmpeg (-vf frei0r) against `quorvane render` of the same frames and
# script (raw BGR out of both, so lossless), a bad script as FFmpeg's error with our
# message, and the plugin in melt.
set -euo pipefail
: "${QV_BINARY_DIR:?}" "${QV_SOURCE_DIR:?}" "${QV_MODULE:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export FREI0R_PATH=$QV_BINARY_DIR/lib/frei0r-1
# The debug build's plugin needs the sanitizer runtimes loaded first in other programs.
hosted() { eval "${QV_SANITIZER_ENV:-} \"\$@\""; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# Lines for every trigger kind; the clock fixed so the stamp is the same in both.
cat > overlay.qvs <<'QVS'
SetTextFont 0 "Liberation Sans" 12
SetText 0 "frei0r"
SetTextColor 0 255 255 0
SetTextPosition 0 2 1
SetTextVisible 0 1
SetDateFont "DejaVu Sans Mono" 9
SetDateFormat 7
SetDatePosition 1 20
SetDateVisible 1
@10 SetText 0 "ten"
@0.5s SetFrameNegative 1
@20 SetFrameNegative 0
QVS
clock="2024-02-29 23:59:58"

# FFmpeg hands frei0r exact frames (rows of width * 4 bytes, with their times) only for
# widths of a multiple of 32 (see the README).
for size in 64x40 96x54; do
  # Lossless FFV1: an input with its frame times, decoded to the same BGR both ways.
  ffmpeg -y -nostdin -v error -f lavfi -i "testsrc=size=$size:rate=30" -frames:v 30 -c:v ffv1 -pix_fmt bgr0 in.mkv
  ffmpeg -y -nostdin -v error -i in.mkv -f rawvideo -pix_fmt bgr24 in.bgr
  "$QV_BINARY_DIR/bin/quorvane" render -q -i - --size "$size" --fps 30 --module "$QV_MODULE" --clock "$clock" \
    -s overlay.qvs -o - < in.bgr > expected.bgr
  cmp -s in.bgr expected.bgr && fail "$size: the script changes nothing"
  # frei0r's parameters are separated by '|' (script|set|clock); the ':' of the clock is
  # escaped inside the single-quoted filter arguments.
  hosted ffmpeg -y -nostdin -v error -i in.mkv \
    -vf "frei0r=quorvane:'overlay.qvs|SetTextColor 0 255 255 0|2024-02-29 23\:59\:58'" \
    -pix_fmt bgr24 -f rawvideo got.bgr
  cmp got.bgr expected.bgr || fail "$size: ffmpeg -vf frei0r differs from quorvane render"
done

# set lines: ';' between lines, and inside a quoted string kept.
"$QV_BINARY_DIR/bin/quorvane" render -q -i - --size 96x54 --fps 30 --module "$QV_MODULE" --clock "$clock" \
  --set 'SetText 2 "a;b"' --set 'SetTextVisible 2 1' --set '@3 SetFrameNegative 1' -o - < in.bgr > expected.bgr
hosted ffmpeg -y -nostdin -v error -i in.mkv \
  -vf "frei0r=quorvane:'|SetText 2 \"a;b\"; SetTextVisible 2 1;@3 SetFrameNegative 1|2024-02-29 23\:59\:58'" \
  -pix_fmt bgr24 -f rawvideo got.bgr
cmp got.bgr expected.bgr || fail "set lines differ from quorvane render --set"

# A block among the set lines: its ';' separate its lines, which land together on frame 5.
"$QV_BINARY_DIR/bin/quorvane" render -q -i - --size 96x54 --fps 30 --module "$QV_MODULE" --clock "$clock" \
  --set 'SetText 2 "a;b"' --set '@5 { SetTextVisible 2 1; SetFrameNegative 1 }' -o - < in.bgr > expected.bgr
hosted ffmpeg -y -nostdin -v error -i in.mkv \
  -vf "frei0r=quorvane:'|SetText 2 \"a;b\";@5 { SetTextVisible 2 1; SetFrameNegative 1 }|2024-02-29 23\:59\:58'" \
  -pix_fmt bgr24 -f rawvideo got.bgr
cmp got.bgr expected.bgr || fail "a block in the set lines differs from quorvane render --set"

printf 'SetText 0 "ok"\nSetTextVisible 0 1 2\n' > bad.qvs
if hosted ffmpeg -y -nostdin -v error -i in.mkv -vf "frei0r=quorvane:bad.qvs" \
    -f null - 2> err.txt; then
  fail "a bad script was accepted"
fi
grep -q "bad.qvs:2:20: SetTextVisible takes 2 arguments" err.txt || { cat err.txt; fail "no place in the error"; }

# Another width would come out mistimed or sheared: refused before a frame is written, with
# the way round it, which gives the picture `quorvane render` gives.
ffmpeg -y -nostdin -v error -f lavfi -i "testsrc=size=100x40:rate=30" -frames:v 30 -c:v ffv1 -pix_fmt bgr0 odd.mkv
if hosted ffmpeg -y -nostdin -v error -i odd.mkv -vf "frei0r=quorvane:overlay.qvs" -f null - 2> err.txt; then
  fail "a width of 100 was accepted"
fi
grep -q "a width of 100 would come out mistimed or sheared; pad the frames first" err.txt ||
  { cat err.txt; fail "no reason for the refused width"; }
ffmpeg -y -nostdin -v error -i odd.mkv -f rawvideo -pix_fmt bgr24 odd.bgr
"$QV_BINARY_DIR/bin/quorvane" render -q -i - --size 100x40 --fps 30 --module "$QV_MODULE" --clock "$clock" \
  -s overlay.qvs -o - < odd.bgr > expected.bgr
hosted ffmpeg -y -nostdin -v error -i odd.mkv \
  -vf "pad=ceil(iw/32)*32:ih,frei0r=quorvane:'overlay.qvs||2024-02-29 23\\:59\\:58',crop=100:ih:0:0" \
  -pix_fmt bgr24 -f rawvideo got.bgr
cmp got.bgr expected.bgr || fail "padded to a multiple of 32, ffmpeg -vf frei0r differs from quorvane render"

# melt: the plugin found through FREI0R_PATH, its parameters by name.
if command -v melt > /dev/null; then
  hosted melt -silent -quiet in.mkv -filter frei0r.quorvane script="$work/overlay.qvs" \
    -consumer avformat:melt.mkv vcodec=ffv1 an=1 > melt.log 2>&1 || { cat melt.log; fail "melt failed"; }
  ffmpeg -y -nostdin -v error -i in.mkv -frames:v 1 -f rawvideo -pix_fmt bgr24 a.bgr
  ffmpeg -y -nostdin -v error -i melt.mkv -frames:v 1 -f rawvideo -pix_fmt bgr24 b.bgr
  [ -s b.bgr ] && ! cmp -s a.bgr b.bgr || fail "melt drew nothing"
fi
echo "frei0r: ok"
