#!/bin/sh
# A cross build runs nothing that it builds for the target: the game is
# built by a "target" compiler whose programs ask for a dynamic loader this
# machine lacks, as a foreign architecture's do, through a CMake toolchain
# file, so that CMake cross-compiles.  The build must still make every icon,
# and the game it builds must be one that cannot run here.
# usage: cross_build.sh source-dir work-dir
set -eu
src=$1 work=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
rm -rf "$work"
mkdir -p "$work"
cxx=$(command -v c++) || fail "no c++ on the PATH"

cat >"$work/target-c++" <<EOF
#!/bin/sh
case " \$* " in
*" -c "*) exec $cxx "\$@" ;;
esac
exec $cxx "\$@" -Wl,--dynamic-linker=/nonexistent/ld-kavro-target.so
EOF
chmod +x "$work/target-c++"
cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER $work/target-c++)
EOF

cmake -S "$src" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DBUILD_TESTING=OFF \
    -DKAVRO_SCORE_DIR="$work/scores" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" -j "$(nproc 2>/dev/null || echo 2)" >"$work/build.log" 2>&1 || {
    cat "$work/build.log"
    fail "the cross build failed"
}
for f in icons/scalable/kavro.svg icons/kavro.xpm icons/16x16/kavro.png icons/256x256/kavro.png; do
    [ -s "$work/build/$f" ] || fail "the cross build made no $f"
done
if "$work/build/kavro" -hiscore >/dev/null 2>&1; then
    fail "the game of the cross build runs here: the target compiler is not foreign enough"
fi
echo "cross build: the icons are made by a tool of this machine's; the game's target loader is not here"
