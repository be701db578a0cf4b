#!/bin/sh
# systemd-tmpfiles, cleaning a stand-in root whose score directory has the
# 30-day rule of /var/tmp, keeps the three score files by the drop-in and
# removes an old neighbour.  The cleaner ages a file by its mtime, atime and
# ctime, which touch cannot set back, so it runs under a clock 90 days ahead.
# usage: tmpfiles.sh kavro.conf score-dir work-dir
set -eu
conf=$1 scores=$2 work=$3
. "$(dirname "$0")/common.sh"
need_tools "systemd and faketime" systemd-tmpfiles faketime
rm -rf "$work"
mkdir -p "$work/etc/tmpfiles.d" "$work/usr/lib/tmpfiles.d" "$work$scores"
echo "q $scores 1777 root root 30d" >"$work/etc/tmpfiles.d/tmp.conf"
cp "$conf" "$work/usr/lib/tmpfiles.d/kavro.conf"
for f in kavro6.hi kavro4.hi kavro3.hi kavro5.hi kavro4.hi.old; do
    echo scores >"$work$scores/$f"
done

# The rule alone spares new files: the stand-in is sound.
systemd-tmpfiles --clean --root="$work"
[ -e "$work$scores/kavro5.hi" ] || { echo "the cleaner removed a new file"; exit 1; }

faketime -f '+90d' systemd-tmpfiles --clean --root="$work"
left=$(cd "$work$scores" && ls | tr '\n' ' ')
[ "$left" = "kavro3.hi kavro4.hi kavro6.hi " ] || {
    echo "after a clean 90 days on, $scores holds: $left(want kavro3.hi kavro4.hi kavro6.hi)"
    exit 1
}
