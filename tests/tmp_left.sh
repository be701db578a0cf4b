#!/bin/sh
# The suite's TMPDIR, before the first test and after the last.
#   tmp_left.sh start DIR: makes DIR, and clears it of what tests killed in
#                          an earlier run left there (that run failed for it)
#   tmp_left.sh end DIR:   fails, naming them, when files of tests that have
#                          ended are left in DIR, or an X server that ended
#                          during the run left its lock file in /tmp; they
#                          are removed, so that the next run starts clean
# The harness names what it makes there NAME-PID-XXXXXX, after the test's
# process: a name of a test still running (another run of the suite in the
# same build) is not a leftover.
set -u
mode=$1 dir=$2
stamp=$dir.start

# Prints the entries of DIR whose test has ended.
ended() {
    for f in "$dir"/* "$dir"/.[!.]*; do
        [ -e "$f" ] || continue
        pid=$(basename "$f" | sed -En 's/^.*-([0-9]+)-[A-Za-z0-9]{6}$/\1/p')
        [ -n "$pid" ] && [ -d "/proc/$pid" ] && continue
        printf '%s\n' "$f"
    done
}

mkdir -p "$dir" || exit 1
if [ "$mode" = start ]; then
    ended | while read -r f; do rm -rf "$f"; done
    touch "$stamp"
    exit 0
fi

status=0
left=$(ended)
if [ -n "$left" ]; then
    echo "tests left these in $dir:"
    printf '%s\n' "$left" | while read -r f; do
        find "$f" | sed 's/^/  /'
        rm -rf "$f"
    done
    status=1
fi
if [ -e "$stamp" ]; then
    for lock in $(find /tmp -maxdepth 1 -name '.X*-lock' -newer "$stamp" 2>/dev/null); do
        pid=$(tr -d ' \n' <"$lock" 2>/dev/null)
        [ -n "$pid" ] && [ -d "/proc/$pid" ] && continue
        echo "an X server of the run left $lock"
        status=1
    done
fi
exit $status
