#!/bin/sh
# The Debian package builds from a copy of the tree, holds the program, its
# manual page, the app-defaults file (as a conffile), the desktop entry and
# the icons, keeps its scores in /var/tmp, and lintian finds no error in it.
# usage: deb.sh source-dir work-dir
set -eu
src=$1 work=$2
for tool in dpkg-buildpackage dh; do
    if ! command -v $tool >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (scripts/install-deps installs dpkg-dev and debhelper)"
        exit 77
    fi
done
rm -rf "$work"
mkdir -p "$work"

deb=$("$src/scripts/build-deb" "$work") || { echo "scripts/build-deb failed"; exit 1; }
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$work/contents"

for f in /usr/games/kavro /usr/share/man/man6/kavro.6.gz /etc/X11/app-defaults/Kavro \
    /usr/share/applications/kavro.desktop /usr/share/icons/hicolor/64x64/apps/kavro.png \
    /usr/share/pixmaps/kavro.xpm; do
    grep -qx "$f" "$work/contents" || {
        echo "$deb does not hold $f; it holds:"
        cat "$work/contents"
        exit 1
    }
done
dpkg-deb -c "$deb" | grep -q '^-rwxr-xr-x root/root .* \./usr/games/kavro$' || {
    echo "/usr/games/kavro is not an executable of root's"
    exit 1
}

dpkg-deb -e "$deb" "$work/control"
grep -qx /etc/X11/app-defaults/Kavro "$work/control/conffiles" || {
    echo "the app-defaults file is not a conffile"
    exit 1
}
dpkg-deb -x "$deb" "$work/root"
grep -q /var/tmp/kavro4.hi "$work/root/usr/games/kavro" || {
    echo "the packaged program does not keep its scores in /var/tmp"
    exit 1
}

if command -v lintian >/dev/null 2>&1; then
    lintian "$deb" >"$work/lintian.log" 2>&1 || true
    if grep '^E:' "$work/lintian.log"; then
        echo "lintian finds errors in $deb"
        exit 1
    fi
    grep '^[WI]:' "$work/lintian.log" || true
else
    echo "note: lintian is not installed; the package was not checked by it"
fi
