#!/bin/sh
# The desktop entry passes desktop-file-validate and sits in the games menu.
# usage: desktop.sh kavro.desktop
set -eu
if ! command -v desktop-file-validate >/dev/null 2>&1; then
    echo "SKIP: desktop-file-validate is not installed (scripts/install-deps installs desktop-file-utils)"
    exit 77
fi
out=$(desktop-file-validate "$1" 2>&1)
if [ -n "$out" ]; then
    printf '%s\n' "$out"
    exit 1
fi
grep -qx 'Categories=Game;LogicGame;' "$1" || { echo "$1: not in Game;LogicGame;"; exit 1; }
grep -qx 'Icon=kavro' "$1" || { echo "$1: not the kavro icon"; exit 1; }
