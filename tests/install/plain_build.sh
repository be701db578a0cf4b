#!/bin/sh
# The build that `make` and the package make configures and builds the game
# without the tests and the benchmark: it never looks for libXtst (whose
# headers a player's machine need not have), builds nothing but the game
# and its icons, links only the X libraries the game calls, and the game
# runs.
# usage: plain_build.sh source-dir work-dir
set -eu
src=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
cmake -S "$src" -B "$work" -DBUILD_TESTING=OFF -DKAVRO_SCORE_DIR="$work/scores" \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
# What the configure looked for and found: the names of its cache entries,
# and the files of those that hold one, without the directories these lie
# in, which may be named anything (a build path may hold the words below).
sed -n 's/^\([^#/:][^:]*\):\([A-Z]*\)=\(.*\)$/\1 \2 \3/p' "$work/CMakeCache.txt" |
    while read -r name type value; do
        [ "$type" = FILEPATH ] && echo "$name ${value##*/}" || echo "$name"
    done >"$work/looked-for"
if grep -i 'xtst\|xmu\|gtest' "$work/looked-for"; then
    echo "the plain configure looked for a library that only the tests or the benchmark use"
    exit 1
fi
cmake --build "$work" -j "$(nproc 2>/dev/null || echo 2)" >"$work/build.log" 2>&1 || {
    cat "$work/build.log"
    exit 1
}
built=$(find "$work" -type f -perm -u+x -newer "$work/CMakeCache.txt" ! -path '*/CMakeFiles/*' |
    sed "s|^$work/||" | sort | tr '\n' ' ')
[ "$built" = "kavro mkicons " ] || { echo "the plain build made: $built(want kavro mkicons)"; exit 1; }

needed=$(readelf -d "$work/kavro" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
case "$needed" in
*Xmu* | *Xtst* | *Xext* | *Xpm* | *stdc++*)
    echo "the game links libraries it does not call: $needed"
    exit 1
    ;;
esac
mkdir -p "$work/scores"
env -u DISPLAY "$work/kavro" -hiscore -t >"$work/listing" 2>&1 || {
    cat "$work/listing"
    exit 1
}
grep -q '^High score tables for Triangles$' "$work/listing" || { cat "$work/listing"; exit 1; }
