#!/bin/sh
# The manual page renders without a single warning from groff -ww -man -z
# or from mandoc -Tlint -W all, has the sections of an X program's page, and
# fits a terminal of 78 columns, examples included.
# usage: manpage.sh kavro.6
set -eu
. "$(dirname "$0")/common.sh"
need_tools "groff-base and mandoc" groff mandoc
out=$(groff -ww -man -z "$1" 2>&1)
if [ -n "$out" ]; then
    printf 'groff warns about %s:\n%s\n' "$1" "$out"
    exit 1
fi
out=$(mandoc -Tlint -W all "$1" 2>&1) || true
if [ -n "$out" ]; then
    printf 'mandoc warns about %s:\n%s\n' "$1" "$out"
    exit 1
fi
bs=$(printf '\b')
wide=$(mandoc -Tascii -Owidth=78 "$1" | sed "s/.$bs//g" | awk 'length > 78')
if [ -n "$wide" ]; then
    printf 'lines wider than 78 columns in %s:\n%s\n' "$1" "$wide"
    exit 1
fi
sections=$(sed -n 's/^\.SH *//p' "$1" | tr -d '"')
for section in NAME SYNOPSIS DESCRIPTION OPTIONS KEYS CUSTOMIZATION 'WIDGET HIERARCHY' \
    'APPLICATION RESOURCES' FILES 'EXIT STATUS'; do
    printf '%s\n' "$sections" | grep -qx "$section" || { echo "no section $section in $1"; exit 1; }
done
