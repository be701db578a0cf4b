#!/bin/sh
# The Debian package builds from a copy of the tree and runs the tests as it
# builds, or skips them with DEB_BUILD_OPTIONS=nocheck (and the nocheck
# profile, without the Build-Depends only the tests need).  It holds the
# program, its manual page, the app-defaults file and its two customisations
# (as conffiles), the desktop entry with the program's full path, every
# icon, the metainfo, the tmpfiles.d drop-in that keeps the score files in
# /var/tmp, and its documentation; and
# lintian --pedantic finds no error and no warning in the package, the
# .changes or the .buildinfo.
# The build with tests passes as a plain user, as build daemons build: run as
# root, this script builds once more as nobody, and the two packages are the
# same bytes.  While root builds, writes to the kernel's fs.protected_*
# settings are caught in a namespace of this test's own: the package's test
# run must change nothing of the machine's.
# usage: deb.sh source-dir work-dir icon-sizes appstream-id
set -eu
src=$1 work=$2 sizes=$3 id=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
need_tools "dpkg-dev, debhelper and lintian" dpkg-buildpackage dh lintian
rm -rf "$work"
mkdir -p "$work"

# Root builds in a mount namespace of this test's own, where the kernel's
# fs.protected_* settings are files of the test's holding their values: a
# write to one by the package's test run lands there, not in the machine's
# kernel, and shows in the file's time and contents.
settings="protected_regular protected_fifos protected_hardlinks protected_symlinks"
build_as_root_watched() {
    mkdir -p "$work/settings"
    for s in $settings; do
        cat "/proc/sys/fs/$s" >"$work/settings/$s"
    done
    stat -c '%n %y %s' "$work/settings"/* >"$work/settings.before"
    cat "$work/settings"/* >>"$work/settings.before"
    unshare --mount sh -c 'dir=$1 && shift && for s in $settings; do
        mount --bind "$dir/$s" "/proc/sys/fs/$s" || exit 1; done && exec "$@"' \
        sh "$work/settings" "$src/scripts/build-deb" "$work/deb"
}
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null 2>&1; then
    export settings
    deb=$(build_as_root_watched) || fail "scripts/build-deb failed"
    stat -c '%n %y %s' "$work/settings"/* >"$work/settings.after"
    cat "$work/settings"/* >>"$work/settings.after"
    diff "$work/settings.before" "$work/settings.after" >/dev/null || {
        echo "the package's test run wrote these kernel settings (- before, + after):"
        diff -u "$work/settings.before" "$work/settings.after"
        exit 1
    }
else
    deb=$("$src/scripts/build-deb" "$work/deb") || fail "scripts/build-deb failed"
fi
grep -q '^100% tests passed, 0 tests failed out of' "$work/deb/build.log" &&
    grep -q 'install\.cleaner_keeps_the_score_files .* Passed' "$work/deb/build.log" ||
    fail "the package's build log shows no test run: $work/deb/build.log"

dpkg-deb -c "$deb" >"$work/listing"
awk '{ print $6 }' "$work/listing" | sed 's|^\./|/|' >"$work/contents"
doc=/usr/share/doc/kavro
for f in /usr/games/kavro /usr/share/man/man6/kavro.6.gz /etc/X11/app-defaults/Kavro \
    /etc/X11/app-defaults/Kavro-hidpi /etc/X11/app-defaults/Kavro-dark \
    /usr/share/applications/kavro.desktop /usr/share/icons/hicolor/scalable/apps/kavro.svg \
    /usr/share/pixmaps/kavro.xpm /usr/share/metainfo/$id.metainfo.xml \
    /usr/lib/tmpfiles.d/kavro.conf $doc/README.md.gz $doc/changelog.gz \
    $doc/changelog.Debian.gz $doc/copyright \
    $(for s in $sizes; do echo /usr/share/icons/hicolor/${s}x$s/apps/kavro.png; done); do
    grep -qx "$f" "$work/contents" || {
        echo "$deb does not hold $f; it holds:"
        cat "$work/contents"
        exit 1
    }
done
grep -Eqx "$doc/README\.Debian(\.gz)?" "$work/contents" || fail "$deb does not hold README.Debian"
grep -q '^-rwxr-xr-x root/root .* \./usr/games/kavro$' "$work/listing" ||
    fail "/usr/games/kavro is not an executable of root's"

dpkg-deb -e "$deb" "$work/control"
for f in Kavro Kavro-hidpi Kavro-dark; do
    grep -qx /etc/X11/app-defaults/$f "$work/control/conffiles" || fail "the app-defaults file $f is not a conffile"
done
dpkg-deb -x "$deb" "$work/root"
grep -q /var/tmp/kavro4.hi "$work/root/usr/games/kavro" ||
    fail "the packaged program does not keep its scores in /var/tmp"
sh "$here/desktop.sh" "$work/root/usr/share/applications/kavro.desktop" \
    "$work/root/usr/share/metainfo/$id.metainfo.xml" /usr/games/kavro
sh "$here/tmpfiles.sh" "$work/root/usr/lib/tmpfiles.d/kavro.conf" /var/tmp "$work/tmpfiles"

changes=$(ls "$work"/deb/kavro_*.changes)
lintian_clean "$changes" "$work/lintian.log"

if [ "$(id -u)" -eq 0 ]; then
    if ! command -v setpriv >/dev/null 2>&1 || ! id nobody >/dev/null 2>&1; then
        echo "note: no setpriv or no user nobody: the build as a plain user is not tried"
    else
        mkdir -p "$work/plain/home" "$work/plain/tmp"
        chown -R nobody "$work/plain"
        # git runs as nobody in root's repository: the copy trusts it.  The
        # suite's TMPDIR is root's.
        setpriv --reuid=nobody --regid=nogroup --clear-groups \
            env HOME="$work/plain/home" TMPDIR="$work/plain/tmp" \
            GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=safe.directory \
            GIT_CONFIG_VALUE_0='*' "$src/scripts/build-deb" "$work/plain/deb" >/dev/null ||
            fail "scripts/build-deb failed as the plain user nobody"
        grep -q '^100% tests passed, 0 tests failed out of' "$work/plain/deb/build.log" ||
            fail "the plain user's build log shows no test run: $work/plain/deb/build.log"
        cmp "$deb" "$work/plain/deb/$(basename "$deb")" ||
            fail "the packages built by root and by a plain user differ"
    fi
fi

DEB_BUILD_OPTIONS=nocheck DEB_BUILD_PROFILES=nocheck "$src/scripts/build-deb" "$work/nocheck" \
    >/dev/null || fail "scripts/build-deb failed with nocheck"
if grep -n 'ctest\|tests passed' "$work/nocheck/build.log"; then
    fail "DEB_BUILD_OPTIONS=nocheck still runs the tests: $work/nocheck/build.log"
fi
dpkg-deb -c "$work"/nocheck/kavro_*.deb | awk '{ print $6 }' | sed 's|^\./|/|' >"$work/nocheck/contents"
cmp -s "$work/nocheck/contents" "$work/contents" || {
    echo "the package built with nocheck holds other files (- with tests, + nocheck):"
    diff -u "$work/contents" "$work/nocheck/contents"
    exit 1
}
