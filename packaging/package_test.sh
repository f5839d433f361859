#!/usr/bin/env bash
# The Debian package: made with cpack from the build directory, its control fields and file
# list checked, unpacked into a temporary root and a frame rendered there with the unpacked
# program and module.
#   package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QUORVANE_REGISTRY=$tmp/registry
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; fail "cpack"; }
deb=$tmp/out/quorvane_${version}_amd64.deb
[ -f "$deb" ] || fail "no $(basename "$deb"); made: $(ls "$tmp/out")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quorvane ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] && [ -n "$(field Description)" ] || fail "no Maintainer or Description"
# Computed from the shared objects, not written by hand: the C library and the libraries
# of the drawing services and of the video input and output.
depends=$(field Depends)
for p in libc6 libstdc++6 libcairo2 libpangocairo-1.0-0 libpng16-16 libavcodec libswscale; do
  grep -q "\b$p" <<<"$depends" || fail "Depends lacks $p: $depends"
done

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$tmp/files"
for f in /usr/bin/quorvane /usr/lib/libqv_win32.so.2 /usr/lib/libqv_graph.so.2 /usr/lib/libqv_gdiplus.so.2 \
         /usr/lib/libqv_win32.so /usr/lib/libqv_graph.so /usr/lib/libqv_gdiplus.so /usr/lib/quorvane/Quorvane.ax \
         /usr/include/quorvane/overlay.h /usr/include/quorvane/com.h /usr/include/quorvane/host.h \
         /usr/include/quorvane/graph/push_source.h /usr/lib/pkgconfig/quorvane.pc \
         /usr/lib/cmake/Quorvane/QuorvaneConfig.cmake /usr/share/man/man1/quorvane.1.gz \
         /usr/share/doc/quorvane/README.md; do
  grep -qx "$f" "$tmp/files" || fail "the package lacks $f"
done
if grep -v '^/usr/' "$tmp/files"; then fail "files outside /usr"; fi

dpkg -x "$deb" "$tmp/root"
"$tmp/root/usr/bin/quorvane" --version | grep -qx "quorvane $version" || fail "the unpacked program's version"
"$tmp/root/usr/bin/quorvane" info >"$tmp/info" || fail "quorvane info"
grep -qx "Module: $tmp/root/usr/lib/quorvane/Quorvane.ax" "$tmp/info" || fail "info found another module: $(head -1 "$tmp/info")"
# Settings without a filter are an error, so this frame is the unpacked module's.
"$tmp/root/usr/bin/quorvane" render --size 64x48 --frames 1 --set 'SetFrameNegative 1' -q -o "$tmp/frame.png" ||
  fail "the unpacked program did not render"
[ -s "$tmp/frame.png" ] || fail "no frame written"
gzip -dc "$tmp/root/usr/share/man/man1/quorvane.1.gz" | grep -q '^\.TH QUORVANE 1' || fail "the manual page"
echo "package_test: $(basename "$deb"), $(wc -l <"$tmp/files") entries, Depends: $depends"
