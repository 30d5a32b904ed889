#!/bin/sh
# Boots systemd as PID 1 of private mount, PID, cgroup, UTS and IPC
# namespaces over a copy-on-write view of this machine's root, so that the
# package can be installed and its unit run for real on a machine where
# systemd is not PID 1. Every write lands in a tmpfs that vanishes with the
# namespaces; the network namespace is the caller's. /sys and /proc/sys are
# read-only, as in a container, and the units that would change the kernel's
# global state (sysctl, binfmt, modules, udev) are masked in the copy.
#
#   boot_systemd.sh DIR [plain]
#
# DIR: an empty folder. DIR/pid gets the manager's process id as the caller
# sees it (nsenter -t PID -a runs a command inside), DIR/cgroup the cgroup
# that holds everything it starts. Returns when the manager has exited
# (SIGRTMIN+4 to the manager powers it off) and the cgroup is removed.
# "plain": the same namespaces and copy-on-write root with no service
# manager (PID 1 only waits), for dpkg as it runs where systemd does not.
# Everything dies with the caller: each step here is killed when its parent
# goes, and the namespaces' PID 1 with them.
# Needs root, overlayfs, cgroup v2 and unshare; exit 3 when one is missing.
set -eu
dir=$1
mode=${2:-systemd}

case $mode in inside-*) ;; *)
  # The mount point of the first cgroup2 file system (its type follows the
  # "-" that ends the optional fields).
  mnt=$(awk '{ for (i = 7; i < NF; i++) if ($i == "-") { if ($(i + 1) == "cgroup2") { print $5; exit } break } }' \
        /proc/self/mountinfo)
  own=$(sed -n 's/^0::\(.*\)$/\1/p' /proc/self/cgroup)
  if [ -z "$mnt" ] || [ -z "$own" ]; then
    echo "boot_systemd: no cgroup2 hierarchy" >&2
    exit 3
  fi
  # A cgroup below ours: the manager's whole tree goes below it, and the
  # manager never sees (or moves) anything of this machine's own.
  cg=$mnt${own%/}/zorv-boot.$$
  mkdir "$cg" || exit 3
  echo "$cg" > "$dir/cgroup"
  echo $$ > "$cg/cgroup.procs" || { rmdir "$cg"; exit 3; }
  status=0
  setpriv --pdeathsig KILL unshare --cgroup --mount --pid --uts --ipc --fork --kill-child \
    sh "$0" "$dir" "inside-$mode" &
  outer=$!
  for _ in $(seq 100); do
    manager=$(pgrep -P $outer || true)
    [ -n "$manager" ] && break
    sleep 0.05
  done
  echo "$manager" > "$dir/pid"
  wait $outer || status=$?
  echo $$ > "$mnt$own/cgroup.procs"
  find "$cg" -depth -type d -exec rmdir {} + 2>/dev/null || true
  exit $status
;; esac

mount --make-rprivate /
mkdir -p "$dir/w"
mount -t tmpfs -o mode=0755 tmpfs "$dir/w"
mkdir "$dir/w/upper" "$dir/w/work" "$dir/w/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$dir/w/upper,workdir=$dir/w/work" "$dir/w/root" || exit 3
root=$dir/w/root

# A /dev of its own with the usual nodes, as a container gets it.
mount -t tmpfs -o mode=0755,nosuid tmpfs "$root/dev"
for node in null zero full random urandom tty; do
  touch "$root/dev/$node"
  mount --bind "/dev/$node" "$root/dev/$node"
done
mkdir "$root/dev/pts" "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"

# The kernel's settings stay out of reach: read-only /sys and /proc/sys.
mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
for p in sys sysrq-trigger; do
  [ -e "$root/proc/$p" ] || continue
  mount --bind "$root/proc/$p" "$root/proc/$p"
  mount -o remount,bind,ro "$root/proc/$p"
done

units=$root/etc/systemd/system
for unit in timers.target systemd-sysctl.service systemd-binfmt.service \
            proc-sys-fs-binfmt_misc.automount systemd-modules-load.service \
            systemd-udevd.service systemd-udev-trigger.service; do
  ln -sf /dev/null "$units/$unit"
done
# A policy that forbids maintainer scripts to start services (as in many
# container images) would keep the package's unit from being tested.
rm -f "$root/usr/sbin/policy-rc.d"
cat > "$units/zorv-boot.target" <<EOF
[Unit]
Description=Booted for the package test
EOF

cd "$root"
mkdir -p .oldroot
pivot_root . .oldroot
cd /
umount -l /.oldroot
rmdir /.oldroot
if [ "$mode" = inside-plain ]; then
  exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin sleep infinity
fi
exec env -i container=zorv-package-test /lib/systemd/systemd --unit=zorv-boot.target \
  --log-target=journal systemd.unified_cgroup_hierarchy=1
