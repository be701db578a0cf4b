#!/bin/sh
# `cmake --install` into a DESTDIR puts exactly the installed files in their
# places, the installed program lists its scores without a display, a
# software catalog composed from the installed tree (where appstreamcli has
# its compose tool) lists the game with its icons, and the uninstall removes
# every file again.
# usage: destdir.sh build-dir work-dir app-defaults-dir score-dir icon-sizes appstream-id
set -eu
build=$1 work=$2 appdefaults=$3 scores=$4 sizes=$5 id=$6
root="$work/root"
prefix=/usr/local
rm -rf "$work"
mkdir -p "$work"

DESTDIR="$root" cmake --install "$build" --prefix "$prefix" >"$work/install.log"

p=${prefix#/}
{
    cat <<LIST
${appdefaults#/}/Kavro
${appdefaults#/}/Kavro-dark
${appdefaults#/}/Kavro-hidpi
$p/games/kavro
$p/lib/tmpfiles.d/kavro.conf
$p/share/applications/kavro.desktop
$p/share/icons/hicolor/scalable/apps/kavro.svg
$p/share/man/man6/kavro.6
$p/share/metainfo/$id.metainfo.xml
$p/share/pixmaps/kavro.xpm
LIST
    for size in $sizes; do
        echo "$p/share/icons/hicolor/${size}x$size/apps/kavro.png"
    done
} >"$work/expected"
sort -o "$work/expected" "$work/expected"
(cd "$root" && find . ! -type d | sed 's|^\./||' | sort) >"$work/found"
if ! cmp -s "$work/expected" "$work/found"; then
    echo "installed files differ from the expected ones (- expected, + installed):"
    diff -u "$work/expected" "$work/found" || true
    exit 1
fi

bin="$root$prefix/games/kavro"
[ -x "$bin" ] || { echo "$bin is not executable"; exit 1; }
for f in share/applications/kavro.desktop share/man/man6/kavro.6 share/pixmaps/kavro.xpm \
    lib/tmpfiles.d/kavro.conf; do
    mode=$(stat -c %a "$root$prefix/$f")
    [ "$mode" = 644 ] || { echo "$f has mode $mode, not 644"; exit 1; }
done

# The listing reads the score files of the build under test; it must never
# read the machine's real ones.
case "$scores" in
/var/tmp | /var/tmp/)
    echo "note: this build keeps its scores in /var/tmp; the listing is not run"
    ;;
*)
    out=$(env -u DISPLAY "$bin" -hiscore 2>"$work/stderr") || {
        echo "the installed kavro -hiscore failed with status $?"
        cat "$work/stderr"
        exit 1
    }
    printf '%s\n' "$out" | grep -q '^High score tables for Squares$' || {
        printf 'no score listing from the installed kavro -hiscore:\n%s\n' "$out"
        exit 1
    }
    ;;
esac

# appstreamcli compose reads every icon as strictly as software centres do.
if appstreamcli compose --help >/dev/null 2>&1; then
    appstreamcli compose --no-color --prefix="$prefix" --origin=kavro \
        --result-root="$work/catalog" "$root" >"$work/compose.log" 2>&1 || {
        cat "$work/compose.log"
        echo "appstreamcli compose fails on the installed tree"
        exit 1
    }
    catalog="$work/catalog$prefix/share/swcatalog"
    zcat "$catalog/xml/kavro.xml.gz" >"$work/catalog.xml"
    grep -q "<id>$id</id>" "$work/catalog.xml" ||
        { echo "the composed catalog does not list $id"; exit 1; }
    # The catalog names the file of each icon it keeps: a PNG up to
    # AppStream 1.0, a JPEG XL from 1.2 on.
    for size in 48 64 128; do
        icon=$(sed -n "s|.*<icon type=\"cached\" width=\"$size\" height=\"$size\">\([^<]*\)</icon>.*|\1|p" \
            "$work/catalog.xml" | head -n 1)
        [ -n "$icon" ] && [ -s "$catalog/icons/kavro/${size}x$size/$icon" ] ||
            { echo "the composed catalog has no ${size}x$size icon"; exit 1; }
    done
else
    echo "note: appstreamcli has no compose tool (appstream-compose): the catalog is not composed"
fi

DESTDIR="$root" cmake -DPREFIX="$prefix" -P "$build/kavro_uninstall.cmake" >"$work/uninstall.log"
left=$(cd "$root" && find . ! -type d)
if [ -n "$left" ]; then
    printf 'uninstall left files behind:\n%s\n' "$left"
    exit 1
fi
