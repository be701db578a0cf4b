#!/bin/sh
# The manual page renders without a single warning: groff -ww -man -z.
# usage: manpage.sh kavro.6
set -eu
if ! command -v groff >/dev/null 2>&1; then
    echo "SKIP: groff is not installed (scripts/install-deps installs groff-base)"
    exit 77
fi
out=$(groff -ww -man -z "$1" 2>&1)
if [ -n "$out" ]; then
    printf 'groff warns about %s:\n%s\n' "$1" "$out"
    exit 1
fi
sections=$(sed -n 's/^\.SH *//p' "$1" | tr -d '"')
for section in NAME SYNOPSIS DESCRIPTION OPTIONS KEYS CUSTOMIZATION 'WIDGET HIERARCHY' \
    'APPLICATION RESOURCES' FILES 'EXIT STATUS'; do
    printf '%s\n' "$sections" | grep -qx "$section" || { echo "no section $section in $1"; exit 1; }
done
