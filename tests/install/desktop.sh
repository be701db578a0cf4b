#!/bin/sh
# The desktop entry passes desktop-file-validate, sits in the games menu and
# starts the installed program by its full path; the AppStream metainfo
# passes appstreamcli's pedantic checks, names that entry and has the same
# keywords, since a software centre shows the metainfo's and a menu the
# entry's.
# usage: desktop.sh kavro.desktop id.metainfo.xml installed-program
set -eu
desktop=$1 metainfo=$2 program=$3
. "$(dirname "$0")/common.sh"
need_tools "desktop-file-utils and appstream" desktop-file-validate appstreamcli
out=$(desktop-file-validate "$desktop" 2>&1)
if [ -n "$out" ]; then
    printf '%s\n' "$out"
    exit 1
fi
for line in 'Categories=Game;LogicGame;' 'Icon=kavro' "Exec=$program" "TryExec=$program"; do
    grep -qx "$line" "$desktop" || { echo "$desktop: no line $line"; exit 1; }
done

# The id's domain, c-seed-d145adb4.example, has a top-level domain that the
# validator does not know, and it says so.  The game has no web home, so
# AppStream 1.0 warns that the metainfo names none (url-homepage-missing):
# that one tag is taken down to a note and left out of the verdict.
# AppStream 0.16 has no such tag, refuses to override it, and does not know
# the <developer> of 1.0 yet, which it notes.  Anything else is a finding.
validate() {
    appstreamcli validate --pedantic --no-net "$@" "$metainfo" 2>&1
}
known=' cid-maybe-not-rdns | url-homepage-missing$'
status=0
out=$(validate --override=url-homepage-missing=info) || status=$?
if printf '%s\n' "$out" | grep -q "issue tag 'url-homepage-missing' is not recognized"; then
    known=' cid-maybe-not-rdns | unknown-tag developer$'
    status=0
    out=$(validate) || status=$?
fi
if [ "$status" -ne 0 ]; then
    printf '%s\n' "$out"
    exit 1
fi
issues=$(printf '%s\n' "$out" | grep '^[EWIP]:' | grep -Ev "$known" || true)
if [ -n "$issues" ]; then
    printf 'appstreamcli finds in %s:\n%s\n' "$metainfo" "$issues"
    exit 1
fi
id=$(basename "$metainfo" .metainfo.xml)
for want in "<id>$id</id>" '<launchable type="desktop-id">kavro.desktop</launchable>' \
    '<binary>kavro</binary>' '<content_rating type="oars-1.1"/>'; do
    grep -qF "$want" "$metainfo" || { echo "$metainfo: no $want"; exit 1; }
done
desktop_words=$(sed -n 's/^Keywords=//p' "$desktop" | tr ';' '\n' | sed '/^$/d' | sort)
meta_words=$(sed -n 's|.*<keyword>\(.*\)</keyword>.*|\1|p' "$metainfo" | sort)
if [ -z "$desktop_words" ] || [ "$desktop_words" != "$meta_words" ]; then
    echo "the keywords differ: $desktop has" $desktop_words", $metainfo has" $meta_words
    exit 1
fi
