#!/bin/sh
# The whole suite and the Debian package on a fresh system of RELEASE, as on
# the machine's own: a minimal RELEASE with git, make and sudo that
# mmdebstrap makes from the mirror of this machine's apt sources, where
# root clones the tree's last commit into its home (mode 0700) and runs
# there, as a newcomer would:
#   make test, which installs the tests' packages and passes both passes,
#     the package's tests among them: the package built with its tests as
#     root and as a plain user with no network, lintian without an error or
#     a warning, and make run on fresh systems made from this one's sources;
#   the installed package's tests in debian/tests, by autopkgtest on the
#     package that make test built.
# It all happens in a chroot, in namespaces of the test's own, and the
# system is removed afterwards.  Inside, this test skips itself.  Where no
# system can be made or the mirror cannot be reached, the test is skipped.
# usage: suite_on.sh release source-dir work-dir
set -eu
release=$1 src=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
# The system's mark: the suite in it does not make another.
mark=/etc/kavro-suite-system
if [ -e "$mark" ]; then
    echo "SKIP: this suite runs in the fresh $(cat "$mark") system of a suite outside"
    exit 77
fi
[ "$(id -u)" -eq 0 ] || { echo "SKIP: making a system and building in it needs root"; exit 77; }
need_tools mmdebstrap mmdebstrap
need_tools mount mount
need_tools util-linux unshare setpriv timeout
need_tools git git
git -C "$src" rev-parse --verify -q HEAD >/dev/null ||
    { echo "SKIP: $src is no git checkout that git reads here, which the system's clone is made from"; exit 77; }
mirror=$(debian_mirror)
[ -n "$mirror" ] || { echo "SKIP: this machine's apt sources name no Debian mirror"; exit 77; }

root=$work/root
[ ! -e "$root" ] || system_remove "$root"
rm -rf "$work"
mkdir -p "$work"
trap 'system_remove "$root"' EXIT
trap 'exit 1' INT TERM

started=$(date +%s)
system_make "$release" "$root" "$work/mmdebstrap.log" ||
    skip_unreachable "mmdebstrap failed:" "$work/mmdebstrap.log"
echo "$release" >"$root$mark"
echo '127.0.0.1 localhost kavro-fresh' >"$root/etc/hosts"
[ "$(stat -c %a "$root/root")" = 700 ] || fail "root's home is not of mode 0700 on a fresh system"
git clone -q --no-hardlinks "$src" "$root/root/kavro"
made=$(date +%s)

# in_system LOG SECONDS COMMAND: the shell COMMAND as root in the clone, with
# no terminal and the environment of a login, for SECONDS at most.
in_system() {
    log=$1
    shift
    timeout "$1" setsid -w sh "$here/system.sh" "$root" env -i HOME=/root USER=root LOGNAME=root \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
        sh -c "cd /root/kavro && $2" </dev/null >"$log" 2>&1
}
# failed_tests: the tests that failed in each pass, as ctest lists them.
failed_tests() {
    for pass in test asan; do
        list=$root/root/kavro/build/$pass/Testing/Temporary/LastTestsFailed.log
        [ -s "$list" ] || continue
        echo "failed in the $pass build on $release:"
        sed 's/^[0-9]*:/  /' "$list"
    done
}
verdict=0

status=0
in_system "$work/make-test.log" 3000 'make test' || status=$?
tested=$(date +%s)
if [ $status -ne 0 ] && grep -q 'Temporary failure resolving\|Could not resolve\|Unable to connect\|Failed to fetch' \
    "$work/make-test.log"; then
    skip_unreachable "make test could not fetch the packages:" "$work/make-test.log"
fi
grep -x 'make test: .*' "$work/make-test.log" || true
if [ $status -ne 0 ]; then
    failed_tests
    echo "make test failed on $release with status $status: $work/make-test.log"
    verdict=1
elif ! grep -qx 'make test: plain pass passed, sanitizer pass passed' "$work/make-test.log"; then
    echo "make test on $release reports no two passes: $work/make-test.log"
    verdict=1
fi
# The package's tests and the fresh systems ran there, not skipped.
for t in install.deb_holds_the_files install.dist_makes_a_source_package_that_builds \
    install.make_run_sets_up_a_fresh_bookworm install.make_run_sets_up_a_fresh_trixie; do
    grep -Eq " $t \.+ +Passed" "$work/make-test.log" || {
        echo "$t did not pass on $release:"
        grep -E " $t \.+ " "$work/make-test.log" || echo "  it did not run"
        verdict=1
    }
done

# The installed package's tests, on the package that the root's build of
# the package test made.
checked=$tested
if ! ls "$root"/root/kavro/build/test/deb-test/deb/kavro_*.deb >/dev/null 2>&1; then
    echo "make test built no package on $release: the installed package's tests cannot run"
    verdict=1
else
    status=0
    in_system "$work/autopkgtest.log" 900 \
        'autopkgtest -B build/test/deb-test/deb/kavro_*.deb . -- null' || status=$?
    checked=$(date +%s)
    sed -n '/@@@@ summary$/,$p' "$work/autopkgtest.log" | grep -E '^[a-z][a-z0-9.+-]* +[A-Z]+' || true
    for t in listing metadata x-smoke; do
        grep -Eq "^$t +PASS" "$work/autopkgtest.log" || {
            cat "$work/autopkgtest.log"
            echo "the package's test $t did not pass on $release (autopkgtest's status $status)"
            verdict=1
            break
        }
    done
fi
echo "fresh $release system: made in $((made - started)) s; make test took $((tested - made)) s," \
    "the installed package's tests $((checked - tested)) s"
exit $verdict
