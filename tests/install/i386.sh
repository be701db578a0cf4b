#!/bin/sh
# The program and its tests on a 32-bit machine, where long is 32 bits and
# time_t is 32 bits unless the build asks for 64: a Debian i386 system of
# this machine's own release, made by mmdebstrap from the mirror of its apt
# sources into the work directory, which an x86-64 kernel runs natively
# (this machine's dpkg architectures are left as they are).  There the
# whole tree builds with its tests, with no compiler warning, and the tests
# of the rules and of the score files pass.  It all happens in a chroot, in
# mount and PID namespaces of the test's own, and the system is removed
# afterwards.  Where no system can be made or the mirror cannot be reached,
# the test is skipped.
# usage: i386.sh source-dir work-dir
set -eu
src=$1 work=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
mirror=$(debian_mirror)
[ -n "$mirror" ] || { echo "SKIP: this machine's apt sources name no Debian mirror"; exit 77; }
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$release" ] || { echo "SKIP: /etc/os-release names no Debian release"; exit 77; }
case $(dpkg --print-architecture 2>/dev/null) in
amd64 | i386) ;;
*) echo "SKIP: only an x86 kernel runs i386 programs natively"; exit 77 ;;
esac
[ "$(id -u)" -eq 0 ] || { echo "SKIP: making an i386 system needs root"; exit 77; }
need_tools mmdebstrap mmdebstrap
need_tools util-linux unshare setarch timeout

root=$work/root
[ ! -e "$root" ] || system_remove "$root"
rm -rf "$work"
mkdir -p "$work"
trap 'system_remove "$root"' EXIT
trap 'exit 1' INT TERM

# What the game needs, and what the configure of the tests looks for: the
# test libraries, setxkbmap and the window managers that the X tests start.
# shellcheck disable=SC2046
packages=$(printf '%s,' $(sh "$src/scripts/install-deps" --list) \
    libgtest-dev libxtst-dev libpng-dev libxpm-dev x11-xkb-utils twm dwm)
# mmdebstrap cannot ask arch-test whether i386 runs here without
# installing it: the first program of the system tells.
timeout 900 mmdebstrap --variant=apt --architectures=i386 --skip=check/qemu \
    --include="${packages%,}" "$release" "$root" "deb $mirror $release main" </dev/null \
    >"$work/mmdebstrap.log" 2>&1 || skip_unreachable "mmdebstrap failed for i386:" "$work/mmdebstrap.log"
[ "$(chroot "$root" dpkg --print-architecture)" = i386 ] || fail "the system made is not i386"
copy_tree "$src" "$root/kavro"

cat >"$work/inside.sh" <<'EOF'
# The namespaces' side: the system's root a mount of its own, as the score
# tests' private mounts need, with the kernel's views; then the build and
# the two test programs, as an i686 machine.
root=$1
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
exec chroot "$root" setarch i686 env -i HOME=/root PATH=/usr/bin:/bin:/usr/sbin:/sbin LANG=C.UTF-8 \
    sh -c 'cd /kavro &&
        cmake -S . -B build -DKAVRO_SCORE_DIR=/kavro/build/scores >/build-configure.log 2>&1 &&
        cmake --build build -j "$(nproc)" >/build.log 2>&1 || exit 3
        mkdir -p build/tmp && export TMPDIR=/kavro/build/tmp &&
        build/tests/rules_test && build/tests/hiscore_test'
EOF
status=0
timeout 1500 unshare --mount --propagation private --pid --fork --kill-child \
    sh "$work/inside.sh" "$root" >"$work/tests.log" 2>&1 || status=$?
if [ $status -eq 3 ]; then
    cat "$root/build-configure.log" "$root/build.log"
    fail "the i386 build failed"
fi
if grep 'warning:' "$root/build.log"; then
    fail "the i386 build gives warnings"
fi
[ $status -eq 0 ] || { cat "$work/tests.log"; fail "the rules or score tests fail on i386 (status $status)"; }
[ -z "$(ls -A "$root/kavro/build/tmp")" ] || fail "the tests left files: $(ls -A "$root/kavro/build/tmp")"
grep '^\[  PASSED  \]\|^\[  SKIPPED \] [0-9]' "$work/tests.log"
echo "i386: the tree builds without a warning; the rules and score tests pass"
