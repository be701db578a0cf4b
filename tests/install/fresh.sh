#!/bin/sh
# `make run` on a fresh Debian 12 system, as the README promises it: a
# minimal bookworm with make and sudo, made by mmdebstrap from the mirror
# of this machine's own apt sources into the work directory, and its user
# kim, of group sudo with a password, whose clone lies in a home of mode
# 0700.  Without a terminal, make run installs nothing and prints the line
# for root to run.  In a terminal, sudo asks kim's password once; the
# packages that scripts/install-deps names for the game are installed, with
# what they depend on and nothing else; and the game is built and runs,
# here its listing, which needs no display.  It all happens in a chroot, in
# mount, PID and UTS namespaces of the test's own, and the system is
# removed afterwards.  Where no system can be made or that mirror cannot be
# reached, the test is skipped.
# usage: fresh.sh source-dir work-dir
set -eu
src=$1 work=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
# The system takes its packages from where this machine takes its own.
sources=
for f in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
    if [ -s "$f" ] && grep -q '^[^#]*deb' "$f"; then
        sources=$f
        break
    fi
done
[ -n "$sources" ] || { echo "SKIP: this machine names no Debian mirror in its apt sources"; exit 77; }
user=kim password=kavro-fresh-test

[ "$(id -u)" -eq 0 ] || { echo "SKIP: making a system with a sudo of its own needs root"; exit 77; }
need_tools mmdebstrap mmdebstrap
need_tools util-linux unshare script setpriv timeout

root=$work/root
# The namespaces' mounts end with them; should one still show here, the
# tree below it is not this test's to remove.
remove_root() {
    if awk -v r="$root" '$5 == r || index($5, r "/") == 1 { found = 1 } END { exit !found }' \
        /proc/self/mountinfo; then
        echo "a mount under $root outlived its namespace; $root is left as it is"
        return 1
    fi
    rm -rf --one-file-system "$root"
}
[ ! -e "$root" ] || remove_root
rm -rf "$work"
mkdir -p "$work"
trap 'remove_root' EXIT
trap 'exit 1' INT TERM

skip_unreachable() {
    echo "$1"
    tail -n 20 "$2"
    echo "SKIP: no fresh Debian 12 system from the mirror of $sources here"
    exit 77
}
timeout 900 mmdebstrap --variant=apt --include=make,sudo bookworm "$root" "$sources" \
    </dev/null >"$work/mmdebstrap.log" 2>&1 || skip_unreachable "mmdebstrap failed:" "$work/mmdebstrap.log"

# kim, as Debian's installer makes the first user; the name of the machine
# is one its /etc/hosts knows, so that sudo finds it.
chroot "$root" useradd --create-home --groups sudo --shell /bin/sh "$user"
echo "$user:$password" | chroot "$root" chpasswd
chmod 0700 "$root/home/$user"
echo '127.0.0.1 localhost kavro-fresh' >"$root/etc/hosts"
copy_tree "$src" "$root/home/$user/kavro"
chroot "$root" chown -R "$user:$user" "/home/$user/kavro"

# What the game's packages bring onto this system, as apt resolves them.
chroot "$root" apt-get update -q >"$work/update.log" 2>&1 ||
    skip_unreachable "apt-get update failed:" "$work/update.log"
# shellcheck disable=SC2046
chroot "$root" apt-get install -s -q --no-install-recommends $(sh "$src/scripts/install-deps" --list) \
    >"$work/resolve.log" 2>&1 || fail "apt cannot resolve the game's packages: $(cat "$work/resolve.log")"
sed -n 's/^Inst \([^ ]*\) .*/\1/p' "$work/resolve.log" | sort >"$work/expected"
[ -s "$work/expected" ] || fail "apt finds nothing to install for the game: $(cat "$work/resolve.log")"
chroot "$root" dpkg-query -W -f '${Package}\n' | sort >"$work/before"

cat >"$work/inside.sh" <<'EOF'
# The namespaces' side: the kernel's views that sudo and apt need, then
# make run as the user, from the clone; in a session without a terminal
# when the third argument says so.
root=$1 user=$2 session=${3:-}
echo kavro-fresh >/proc/sys/kernel/hostname
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
exec $session chroot "$root" setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i HOME="/home/$user" USER="$user" LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin \
    TERM=dumb sh -c 'cd "$HOME/kavro" && make run ARGS=-hiscore'
EOF
ns="--mount --propagation private --pid --fork --kill-child --uts"

# Without a terminal sudo cannot ask: make run installs nothing and prints
# the line for root to run, which installs no recommended packages.
# shellcheck disable=SC2086
if timeout 600 unshare $ns sh "$work/inside.sh" "$root" "$user" "setsid -w" </dev/null \
    >"$work/no-terminal.log" 2>&1; then
    fail "make run without a terminal succeeded: $(cat "$work/no-terminal.log")"
fi
missing=$(sh "$src/scripts/install-deps" --list | grep -vx make | tr '\n' ' ')
grep -qxF "    apt-get update && apt-get install -y --no-install-recommends ${missing% }" \
    "$work/no-terminal.log" ||
    fail "make run without a terminal prints no line for root to run: $(cat "$work/no-terminal.log")"
chroot "$root" dpkg-query -W -f '${Package}\n' | sort | cmp -s - "$work/before" ||
    fail "make run without a terminal installed packages"

# In the terminal of script, sudo asks, and the password is typed.
mkfifo "$work/keys"
timeout 1500 script -qfec "unshare $ns sh '$work/inside.sh' '$root' $user" "$work/typescript" \
    <"$work/keys" >/dev/null 2>&1 &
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
[ $status -eq 0 ] || { cat "$work/make-run.log"; fail "make run failed with status $status"; }

[ "$typed" -eq 1 ] || { cat "$work/make-run.log"; fail "sudo asked for the password $typed times, want once"; }
grep -q '^High score tables for Squares$' "$work/make-run.log" ||
    { cat "$work/make-run.log"; fail "make run shows no listing of the game's"; }
[ -x "$root/home/$user/kavro/build/release/kavro" ] || fail "make run left no build/release/kavro"
chroot "$root" dpkg-query -W -f '${Package}\n' | sort >"$work/after"
comm -13 "$work/before" "$work/after" >"$work/installed"
cmp -s "$work/installed" "$work/expected" || {
    echo "make run installed other packages than the game's (- the game's, + installed):"
    diff -u "$work/expected" "$work/installed"
    exit 1
}
echo "fresh system: sudo asked once; make run installed $(wc -l <"$work/installed") packages and ran the game"
