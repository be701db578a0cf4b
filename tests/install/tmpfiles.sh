#!/bin/sh
# systemd-tmpfiles, cleaning a stand-in root whose score directory has the
# 30-day rule of /var/tmp, keeps the three score files by the drop-in and
# removes an old neighbour.  The files are made old rather than the clock
# put forward (faketime shifts the times stat reports too, in some versions):
# their access and modification times are set 90 days back.  Their birth and
# change times cannot be, so the stand-in's rule ages by the other two alone
# (amAM:, tmpfiles.d(5)); the drop-in's x lines keep their files whatever
# the age, which is what this tests.
# usage: tmpfiles.sh kavro.conf score-dir work-dir
set -eu
conf=$1 scores=$2 work=$3
. "$(dirname "$0")/common.sh"
need_tools systemd systemd-tmpfiles
rm -rf "$work"
mkdir -p "$work/etc/tmpfiles.d" "$work/usr/lib/tmpfiles.d" "$work$scores"
echo "q $scores 1777 root root amAM:30d" >"$work/etc/tmpfiles.d/tmp.conf"
cp "$conf" "$work/usr/lib/tmpfiles.d/kavro.conf"
files="kavro6.hi kavro4.hi kavro3.hi kavro5.hi kavro4.hi.old"
for f in $files; do
    echo scores >"$work$scores/$f"
done

# The rule alone spares new files: the stand-in is sound.
systemd-tmpfiles --clean --root="$work"
[ -e "$work$scores/kavro5.hi" ] || { echo "the cleaner removed a new file"; exit 1; }

old=$(($(date +%s) - 90 * 24 * 3600))
for f in $files; do
    touch -a -m -d "@$old" "$work$scores/$f"
done
systemd-tmpfiles --clean --root="$work"
left=$(cd "$work$scores" && ls | tr '\n' ' ')
[ "$left" = "kavro3.hi kavro4.hi kavro6.hi " ] || {
    echo "after a clean of files 90 days old, $scores holds: $left(want kavro3.hi kavro4.hi kavro6.hi)"
    exit 1
}
