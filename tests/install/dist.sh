#!/bin/sh
# The release tarball of `make dist` holds the last commit's files less
# debian/, under kavro-VERSION/, with the commit's time on every member, owner
# 0 without names and sorted names, and is the same bytes when made again
# under another umask and another temporary directory.  Taken as the orig
# tarball with debian/ beside it, it makes a source package that lintian
# --pedantic finds no error nor warning in, and that dpkg-source -x unpacks
# into a tree that builds the package again.
# usage: dist.sh source-dir work-dir
set -eu
src=$1 work=$2
. "$(dirname "$0")/common.sh"
need_tools "dpkg-dev, debhelper and lintian" git dpkg-source dpkg-buildpackage dh lintian
if ! git -C "$src" rev-parse --verify -q HEAD >/dev/null; then
    echo "SKIP: $src is not a git checkout"
    exit 77
fi
rm -rf "$work"
mkdir -p "$work/tmp1" "$work/tmp2"
work=$(cd "$work" && pwd)

tarball=$(cd "$src" && umask 022 && TMPDIR="$work/tmp1" scripts/dist "$work/one") ||
    fail "scripts/dist failed"
again=$(cd "$src" && umask 077 && TMPDIR="$work/tmp2" scripts/dist "$work/two" 2>/dev/null)
cmp "$tarball" "$again" || fail "two runs of scripts/dist give different tarballs"
version=$(basename "$tarball" .tar.gz)
version=${version#kavro-}
[ "$(basename "$tarball")" = "kavro-$version.tar.gz" ] || fail "the tarball is named $tarball"
[ "$version" = "$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version | sed 's/-[^-]*$//')" ] ||
    fail "the tarball's version $version is not the one of debian/changelog"

# The members: HEAD's files less debian/, and their directories.
git -C "$src" ls-tree -r --name-only HEAD | grep -v '^debian/' | sed "s|^|kavro-$version/|" |
    sort >"$work/want"
tar -tzf "$tarball" | grep -v '/$' >"$work/files"
sort "$work/files" | diff -u "$work/want" - || fail "the tarball holds other files than HEAD less debian/"
tar -tzf "$tarball" | grep -v "^kavro-$version/" && fail "members outside kavro-$version/"
# Sorted by name within each directory, as tar --sort=name walks a tree.
tar -tzf "$tarball" | LC_ALL=C awk '{ p = $0; sub(/\/$/, "", p); n = p; sub(/.*\//, "", n)
    d = substr(p, 1, length(p) - length(n)); if (d in last && last[d] >= n) { print; bad = 1 }
    last[d] = n } END { exit bad }' || fail "the members above are not sorted by name"
stamp=$(git -C "$src" log -1 --format=%ct HEAD)
TZ=UTC tar --full-time -tvzf "$tarball" >"$work/long"
when=$(TZ=UTC date -d "@$stamp" '+%Y-%m-%d %H:%M:%S')
awk -v when="$when" '$2 != "0/0" || $4 " " $5 != when' "$work/long" >"$work/odd"
if [ -s "$work/odd" ]; then
    cat "$work/odd"
    fail "members with an owner name or a time other than the commit's ($when)"
fi
gzip -l "$tarball" >/dev/null || fail "the tarball is not gzip"

# The source package, from the tarball as orig and debian/ of HEAD.
mkdir "$work/source"
cp "$tarball" "$work/source/kavro_$version.orig.tar.gz"
tar -xzf "$tarball" -C "$work/source"
git -C "$src" archive HEAD debian | tar -xf - -C "$work/source/kavro-$version"
(cd "$work/source" && dpkg-source -b "kavro-$version") >"$work/source.log" 2>&1 || {
    cat "$work/source.log"
    fail "dpkg-source -b failed"
}
dsc=$(ls "$work"/source/kavro_*.dsc)
lintian_clean "$dsc" "$work/lintian.log"

# Unpacked again, it builds the package.
mkdir "$work/rebuild"
(cd "$work/rebuild" && dpkg-source -x "$dsc" kavro) >"$work/unpack.log" 2>&1 || {
    cat "$work/unpack.log"
    fail "dpkg-source -x failed"
}
(cd "$work/rebuild/kavro" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc 2>/dev/null || echo 2)" \
    DEB_BUILD_PROFILES=nocheck dpkg-buildpackage -us -uc -b) >"$work/rebuild.log" 2>&1 || {
    tail -50 "$work/rebuild.log"
    fail "the unpacked source package does not build"
}
ls "$work"/rebuild/kavro_*.deb
