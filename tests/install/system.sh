#!/bin/sh
# Runs COMMAND as root in the fresh system ROOT of a test, in mount, PID,
# IPC and UTS namespaces of its own, whose mounts and processes end with
# COMMAND: the system's root is a mount, as the namespaces that the
# programs in it make of their own need; it has its own host name, a /proc
# of its PID namespace, the machine's devices with a /dev/shm of its own,
# and its own /tmp, as apt, sudo and X servers need.  The status is
# COMMAND's.
# usage: system.sh ROOT COMMAND...
set -eu
if [ "$1" != --inside ]; then
    exec unshare --mount --propagation private --pid --fork --kill-child --uts --ipc \
        sh "$0" --inside "$@"
fi
root=$2
shift 2
echo kavro-fresh >/proc/sys/kernel/hostname
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount -t tmpfs -o nosuid,nodev,mode=1777 tmpfs "$root/dev/shm"
exec chroot "$root" "$@"
