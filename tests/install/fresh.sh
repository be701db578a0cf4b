#!/bin/sh
# `make run` on a fresh Debian system of RELEASE, as the README promises it,
# twice: once as root, from a clone in root's home (mode 0700), and once as
# the user kim, of group sudo with a password, whose clone lies in a home of
# mode 0700.  Each runs on a system of its own, a minimal RELEASE with git,
# make and sudo that mmdebstrap makes from the mirror of this machine's own
# apt sources into the work directory.  Root's make run installs the
# packages directly.  Without a terminal, kim's installs nothing and prints
# the line for root to run; in a terminal, sudo asks kim's password once.
# Either way the packages that scripts/install-deps names for the game are
# installed, with what they depend on and nothing else, and the game is
# built and runs, here its listing, which needs no display.  It all happens
# in a chroot, in namespaces of the test's own, and the systems are removed
# afterwards.  Where no system can be made or that mirror cannot be
# reached, the test is skipped.
# usage: fresh.sh release source-dir work-dir
set -eu
release=$1 src=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
user=kim password=kavro-fresh-test

[ "$(id -u)" -eq 0 ] || { echo "SKIP: making a system with a sudo of its own needs root"; exit 77; }
need_tools mmdebstrap mmdebstrap
need_tools mount mount
need_tools util-linux unshare script setpriv timeout
mirror=$(debian_mirror)
[ -n "$mirror" ] || { echo "SKIP: this machine's apt sources name no Debian mirror"; exit 77; }

base=$work/base rootsys=$work/root-system kimsys=$work/kim-system
for r in "$base" "$rootsys" "$kimsys"; do
    [ ! -e "$r" ] || system_remove "$r"
done
rm -rf "$work"
mkdir -p "$work"
trap 'for r in "$base" "$rootsys" "$kimsys"; do system_remove "$r"; done' EXIT
trap 'exit 1' INT TERM

system_make "$release" "$base" "$work/mmdebstrap.log" ||
    skip_unreachable "mmdebstrap failed:" "$work/mmdebstrap.log"
# The name of the machine is one its /etc/hosts knows, so that sudo finds it.
echo '127.0.0.1 localhost kavro-fresh' >"$base/etc/hosts"

# What the game's packages bring onto this system, as apt resolves them.
chroot "$base" apt-get update -q >"$work/update.log" 2>&1 ||
    skip_unreachable "apt-get update failed:" "$work/update.log"
# shellcheck disable=SC2046
chroot "$base" apt-get install -s -q --no-install-recommends $(sh "$src/scripts/install-deps" --list) \
    >"$work/resolve.log" 2>&1 || fail "apt cannot resolve the game's packages: $(cat "$work/resolve.log")"
sed -n 's/^Inst \([^ ]*\) .*/\1/p' "$work/resolve.log" | sort >"$work/expected"
[ -s "$work/expected" ] || fail "apt finds nothing to install for the game: $(cat "$work/resolve.log")"
chroot "$base" dpkg-query -W -f '${Package}\n' | sort >"$work/before"
# Each make run finds the package lists as a fresh system has them: none.
rm -rf "$base/var/lib/apt/lists"
mkdir -p "$base/var/lib/apt/lists/partial"
cp -a "$base" "$rootsys"
mv "$base" "$kimsys"

# installed_only_the_game SYSTEM WHO LOG: make run installed what the game
# needs and nothing else, and built and ran it.
installed_only_the_game() {
    grep -q '^High score tables for Squares$' "$3" ||
        { cat "$3"; fail "make run as $2 shows no listing of the game's"; }
    chroot "$1" dpkg-query -W -f '${Package}\n' | sort >"$work/after"
    comm -13 "$work/before" "$work/after" >"$work/installed"
    cmp -s "$work/installed" "$work/expected" || {
        echo "make run as $2 installed other packages than the game's (- the game's, + installed):"
        diff -u "$work/expected" "$work/installed"
        exit 1
    }
}
run_env="env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb"

# Root: the clone in its home, make run with no terminal and no sudo.
[ "$(stat -c %a "$rootsys/root")" = 700 ] || fail "root's home is not of mode 0700 on a fresh system"
copy_tree "$src" "$rootsys/root/kavro"
status=0
# shellcheck disable=SC2086
timeout 1500 setsid -w sh "$here/system.sh" "$rootsys" \
    $run_env HOME=/root USER=root LOGNAME=root sh -c 'cd /root/kavro && make run ARGS=-hiscore' \
    </dev/null >"$work/root.log" 2>&1 || status=$?
if [ $status -ne 0 ] && grep -q 'Temporary failure resolving\|Could not resolve\|Unable to connect\|Failed to fetch' \
    "$work/root.log"; then
    skip_unreachable "make run could not fetch the packages:" "$work/root.log"
fi
[ $status -eq 0 ] || { cat "$work/root.log"; fail "make run as root failed with status $status"; }
[ -x "$rootsys/root/kavro/build/release/kavro" ] || fail "make run as root left no build/release/kavro"
installed_only_the_game "$rootsys" root "$work/root.log"
system_remove "$rootsys"
root_count=$(wc -l <"$work/installed")

# kim, as Debian's installer makes the first user.
chroot "$kimsys" useradd --create-home --groups sudo --shell /bin/sh "$user"
echo "$user:$password" | chroot "$kimsys" chpasswd
chmod 0700 "$kimsys/home/$user"
copy_tree "$src" "$kimsys/home/$user/kavro"
chroot "$kimsys" chown -R "$user:$user" "/home/$user/kavro"
cat >"$work/kim.sh" <<END
exec sh '$here/system.sh' '$kimsys' setpriv --reuid=$user --regid=$user --init-groups \\
    $run_env HOME=/home/$user USER=$user LOGNAME=$user sh -c 'cd "\$HOME/kavro" && make run ARGS=-hiscore'
END

# Without a terminal sudo cannot ask: make run installs nothing and prints
# the line for root to run, which installs no recommended packages.
if timeout 600 setsid -w sh "$work/kim.sh" </dev/null >"$work/no-terminal.log" 2>&1; then
    fail "make run without a terminal succeeded: $(cat "$work/no-terminal.log")"
fi
missing=$(sh "$src/scripts/install-deps" --list | grep -vx make | tr '\n' ' ')
grep -qxF "    apt-get update && apt-get install -y --no-install-recommends ${missing% }" \
    "$work/no-terminal.log" ||
    fail "make run without a terminal prints no line for root to run: $(cat "$work/no-terminal.log")"
chroot "$kimsys" dpkg-query -W -f '${Package}\n' | sort | cmp -s - "$work/before" ||
    fail "make run without a terminal installed packages"

# In the terminal of script, sudo asks, and the password is typed.
mkfifo "$work/keys"
timeout 1500 script -qfec "sh '$work/kim.sh'" "$work/typescript" <"$work/keys" >/dev/null 2>&1 &
run=$!
exec 3>"$work/keys"
# Each time sudo asks, the password is typed into the terminal.
typed=0
while kill -0 $run 2>/dev/null; do
    asked=$(grep -c "password for $user" "$work/typescript" 2>/dev/null || true)
    if [ "${asked:-0}" -gt "$typed" ]; then
        echo "$password" >&3
        typed=$asked
    fi
    sleep 0.2
done
status=0
wait $run || status=$?
exec 3>&-
tr -d '\r' <"$work/typescript" >"$work/make-run.log"
if [ $status -ne 0 ] && grep -q 'Temporary failure resolving\|Could not resolve\|Unable to connect\|Failed to fetch' \
    "$work/make-run.log"; then
    skip_unreachable "make run could not fetch the packages:" "$work/make-run.log"
fi
[ $status -eq 0 ] || { cat "$work/make-run.log"; fail "make run as $user failed with status $status"; }
[ "$typed" -eq 1 ] || { cat "$work/make-run.log"; fail "sudo asked for the password $typed times, want once"; }
[ -x "$kimsys/home/$user/kavro/build/release/kavro" ] || fail "make run as $user left no build/release/kavro"
installed_only_the_game "$kimsys" "$user" "$work/make-run.log"
echo "fresh $release system: make run as root installed $root_count packages and ran the game;" \
    "as $user, sudo asked once, and it installed $(wc -l <"$work/installed") packages and ran the game"
