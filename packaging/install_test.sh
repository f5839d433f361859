#!/usr/bin/env bash
# The installed prefix as users get it: the Debian-style layout with sonames and relative
# RUNPATHs; both examples built against the prefix alone (CMake's find_package and
# pkg-config) and run; then the prefix moved and everything built and run again there.
#   install_test.sh SOURCE_DIR BUILD_DIR "COMPILE_AND_LINK_FLAGS"
# The flags are the build's sanitizer flags: examples linked against ASan-built libraries
# must carry the runtime themselves.
set -euo pipefail
src=$1 build=$2 flags=${3:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QUORVANE_REGISTRY=$tmp/registry
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null

check_layout() {
  local p=$1
  for f in bin/quorvane lib/quorvane/Quorvane.ax include/quorvane/overlay.h include/quorvane/com.h \
           include/quorvane/host.h lib/pkgconfig/quorvane.pc lib/cmake/Quorvane/QuorvaneConfig.cmake \
           lib/cmake/Quorvane/QuorvaneConfigVersion.cmake share/man/man1/quorvane.1.gz share/doc/quorvane/README.md; do
    [ -f "$p/$f" ] || fail "$f is not installed"
  done
  for lib in qv_win32 qv_graph qv_gdiplus; do
    [ "$(readlink "$p/lib/lib$lib.so")" = "lib$lib.so.2" ] || fail "lib/lib$lib.so is not a link to lib$lib.so.2"
    readelf -d "$p/lib/lib$lib.so.2" | grep -q "SONAME.*\[lib$lib.so.2\]" || fail "lib$lib.so.2 has no soname lib$lib.so.2"
    readelf -d "$p/lib/lib$lib.so.2" | grep -q 'RUNPATH.*\[\$ORIGIN\]' || fail "lib$lib.so.2: RUNPATH is not \$ORIGIN"
  done
  readelf -d "$p/bin/quorvane" | grep -q 'RUNPATH.*\[\$ORIGIN/../lib\]' || fail "bin/quorvane: RUNPATH is not \$ORIGIN/../lib"
  readelf -d "$p/lib/quorvane/Quorvane.ax" | grep -q 'RUNPATH.*\[\$ORIGIN/..\]' || fail "Quorvane.ax: RUNPATH is not \$ORIGIN/.."
  if grep -rlI -e "$src" -e "$build" "$p/include" "$p/lib/pkgconfig" "$p/lib/cmake" >/dev/null; then
    fail "installed files name the source or build tree: $(grep -rlI -e "$src" -e "$build" "$p/include" "$p/lib")"
  fi
}

# Builds both examples against prefix $1 into $2, with CMake and with make, and runs them.
build_and_run() {
  local p=$1 out=$2
  mkdir -p "$out"
  for e in set_text push_frames; do
    # Copies, so that no path into the source tree can reach the commands unseen.
    cp -r "$src/examples/$e" "$out/make-$e"
    cmake -S "$out/make-$e" -B "$out/cmake-$e" -G Ninja -DCMAKE_PREFIX_PATH="$p" \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
      --no-warn-unused-cli >"$out/cmake-$e.log" 2>&1 || { cat "$out/cmake-$e.log"; fail "$e: CMake configure"; }
    cmake --build "$out/cmake-$e" >>"$out/cmake-$e.log" 2>&1 || { cat "$out/cmake-$e.log"; fail "$e: CMake build"; }
    ninja -C "$out/cmake-$e" -t commands >"$out/cmake-$e.commands"
    PKG_CONFIG_PATH="$p/lib/pkgconfig" CFLAGS="-O1 -Wall -Werror $flags" CXXFLAGS="-O1 -Wall -Werror $flags" \
      LDFLAGS="$flags -Wl,-rpath,$p/lib" make -C "$out/make-$e" >"$out/make-$e.log" 2>&1 ||
      { cat "$out/make-$e.log"; fail "$e: make"; }
    if grep -e "$src" -e "$build" "$out/cmake-$e.commands" "$out/make-$e.log"; then
      fail "$e was built with paths into the source or build tree"
    fi
  done

  "$p/bin/quorvane" register >"$out/register.log" || fail "quorvane register (the module beside the program)"
  grep -q "$p/lib/quorvane/Quorvane.ax" "$out/register.log" || fail "registered another module: $(cat "$out/register.log")"
  for how in cmake make; do
    "$out/$how-set_text/set_text" >"$out/$how-set_text.log" || { cat "$out/$how-set_text.log"; fail "set_text ($how)"; }
    "$out/$how-push_frames/push_frames" "$out/$how.ppm" >/dev/null || fail "push_frames ($how)"
  done
  "$out/cmake-push_frames/push_frames" "$out/by-path.ppm" "$p/lib/quorvane/Quorvane.ax" >/dev/null ||
    fail "push_frames with the module's path"
  cmp -s "$out/cmake.ppm" "$out/make.ppm" && cmp -s "$out/cmake.ppm" "$out/by-path.ppm" ||
    fail "push_frames drew differently through the registry and by path"
  # White text on the top rows and the stamp at the bottom, which the gradient never is.
  python3 - "$out/cmake.ppm" <<'PY' || fail "push_frames: no overlay in the last frame"
import sys
data = open(sys.argv[1], "rb").read()
assert data.startswith(b"P6\n320 180\n255\n"), data[:16]
px = data[len(b"P6\n320 180\n255\n"):]
white = [sum(min(px[i:i + 3]) >= 235 for i in range(y * 320 * 3, (y + 1) * 320 * 3, 3)) for y in range(180)]
assert sum(white[:40]) > 100 and sum(white[140:]) > 100, (sum(white[:40]), sum(white[140:]))
PY
  "$p/bin/quorvane" render --size 64x48 --frames 1 --set 'SetFrameNegative 1' -q -o "$out/frame.png" ||
    fail "the installed program did not render a frame with its module"
}

check_layout "$tmp/prefix"
build_and_run "$tmp/prefix" "$tmp/first"
mv "$tmp/prefix" "$tmp/moved"
check_layout "$tmp/moved"
build_and_run "$tmp/moved" "$tmp/second"
cmp -s "$tmp/first/cmake.ppm" "$tmp/second/cmake.ppm" || fail "the moved prefix drew a different frame"
cmp -s "$tmp/first/frame.png" "$tmp/second/frame.png" || fail "the moved program rendered a different frame"
echo "install_test: prefix installed, examples built and run, prefix moved and all again"
