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
# The build with tests passes with no network and as a plain user, as
# build daemons build: run as root, this script builds in namespaces with
# only a loopback and a /tmp of their own, then so once more as nobody,
# from a copy of the tree that nobody can reach wherever the checkout
# lies, and the two packages are the same bytes.  While root builds, writes to the kernel's fs.protected_*
# settings are caught in a namespace of this test's own: the package's test
# run must change nothing of the machine's.
# Every relative link and picture of the installed README leads to a file of
# the package beside it (the pictures the same bytes as the tree's), and
# every link within it to one of its headings.
# usage: deb.sh source-dir work-dir icon-sizes appstream-id
set -eu
src=$1 work=$2 sizes=$3 id=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
need_tools "dpkg-dev, debhelper and lintian" dpkg-buildpackage dh lintian
rm -rf "$work"
mkdir -p "$work"

# readme_links_resolve DOC SRC: the links of DOC/README.md.gz, against the
# package's files under DOC and the tree SRC.
readme_links_resolve() {
    zcat "$1/README.md.gz" >"$work/README.md"
    { grep -o '](\([^)]*\))' "$work/README.md" | sed 's/^](//; s/)$//'
        grep -o '<img [^>]*src="[^"]*"' "$work/README.md" | sed 's/.*src="//; s/"$//'; } |
        sed 's/ .*//' | sort -u >"$work/readme-links"
    # GitHub's anchors of the headings: lower case, spaces as hyphens, no punctuation.
    sed -n 's/^#\{1,6\} *//p' "$work/README.md" | tr 'A-Z ' 'a-z-' | tr -cd 'a-z0-9_\n-' \
        >"$work/readme-anchors"
    [ -s "$work/readme-links" ] || fail "no link found in the installed README"
    while read -r link; do
        case $link in
        *:*) ;;
        '#'*)
            grep -qx "${link#\#}" "$work/readme-anchors" ||
                fail "the installed README links to $link, which none of its headings is"
            ;;
        *)
            target=${link%%#*}
            [ -f "$1/$target" ] ||
                fail "the installed README links to $link, which the package does not hold beside it"
            case $target in
            *.png) cmp -s "$1/$target" "$2/$target" ||
                fail "the package's $target is not the tree's picture" ;;
            esac
            ;;
        esac
    done <"$work/readme-links"
}

# offline COMMAND...: COMMAND as a build daemon builds, with no network but
# its own loopback, in mount and network namespaces of its own whose /tmp
# and X keymap directory are its own too.  There the X servers of the
# package's tests, which find every display number free in a network of
# their own, never take one that a server of the machine holds: each has
# its own sockets, lock files and compiled keymaps.
offline() {
    unshare --mount --net sh -c 'ip link set lo up &&
        mount -t tmpfs -o nosuid,nodev,mode=1777 tmpfs /tmp &&
        { [ ! -d /var/lib/xkb ] || mount -t tmpfs -o nosuid,nodev tmpfs /var/lib/xkb; } &&
        exec "$@"' sh "$@"
}

# Root builds offline, where the kernel's fs.protected_* settings are files
# of the test's holding their values: a write to one by the package's test
# run lands there, not in the machine's kernel, and shows in the file's
# time and contents.
settings="protected_regular protected_fifos protected_hardlinks protected_symlinks"
build_as_root_watched() {
    mkdir -p "$work/settings"
    for s in $settings; do
        cat "/proc/sys/fs/$s" >"$work/settings/$s"
    done
    stat -c '%n %y %s' "$work/settings"/* >"$work/settings.before"
    cat "$work/settings"/* >>"$work/settings.before"
    offline sh -c 'dir=$1 && shift && for s in $settings; do
        mount --bind "$dir/$s" "/proc/sys/fs/$s" || exit 1; done && exec "$@"' \
        sh "$work/settings" "$src/scripts/build-deb" "$work/deb"
}
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null 2>&1; then
    need_tools iproute2 ip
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
readme_links_resolve "$work/root$doc" "$src"
grep -q /var/tmp/kavro4.hi "$work/root/usr/games/kavro" ||
    fail "the packaged program does not keep its scores in /var/tmp"
sh "$here/desktop.sh" "$work/root/usr/share/applications/kavro.desktop" \
    "$work/root/usr/share/metainfo/$id.metainfo.xml" /usr/games/kavro
sh "$here/tmpfiles.sh" "$work/root/usr/lib/tmpfiles.d/kavro.conf" /var/tmp "$work/tmpfiles"

changes=$(ls "$work"/deb/kavro_*.changes)
lintian_clean "$changes" "$work/lintian.log"

# The plain user builds offline too, from a copy of the tree in the /tmp of
# its namespaces, which every user may enter whatever the modes of the
# directories above the checkout (root's home is 0700); root takes the
# results out.
if [ "$(id -u)" -eq 0 ]; then
    if ! command -v setpriv >/dev/null 2>&1 || ! id nobody >/dev/null 2>&1; then
        echo "note: no setpriv or no user nobody: the build as a plain user is not tried"
    else
        offline sh -c '. "$1/common.sh" && src=$2 out=$3 &&
            plain=$(mktemp -d /tmp/kavro-deb-test.XXXXXX) && chmod 0755 "$plain" &&
            copy_tree "$src" "$plain/src" && mkdir "$plain/home" "$plain/tmp" "$plain/deb" &&
            chown nobody "$plain/home" "$plain/tmp" "$plain/deb" || exit 1
            status=0
            setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$plain/home" \
                TMPDIR="$plain/tmp" "$plain/src/scripts/build-deb" "$plain/deb" || status=$?
            cp -r "$plain/deb" "$out" && exit $status' sh "$here" "$src" "$work/plain-deb" \
            >"$work/plain.log" 2>&1 || {
            cat "$work/plain.log"
            fail "scripts/build-deb failed as the plain user nobody"
        }
        grep -q '^100% tests passed, 0 tests failed out of' "$work/plain-deb/build.log" ||
            fail "the plain user's build log shows no test run: $work/plain-deb/build.log"
        cmp "$deb" "$work/plain-deb/$(basename "$deb")" ||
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
