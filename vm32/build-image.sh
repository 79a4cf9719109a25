#!/usr/bin/env bash
# Builds the 32-bit-capable guest of the emulated test lane: a Debian 12 root file system with
# Debian's own kernel (which runs 32-bit programs), 32-bit and 64-bit Wine, Xvfb, and what the
# Windows tests need. Result in build/vm32/: rootfs.img, vmlinuz, initrd.img. Rebuilt only when
# this script changes (its package list is in it); otherwise quick. Needs root (debootstrap).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
out="$repo/build/vm32"
mirror=${SETUP_VM32_MIRROR:-http://deb.debian.org/debian}

packages=(linux-image-amd64 initramfs-tools kmod
          wine wine32:i386 wine64 libwine:i386 xvfb xauth x11-utils
          cmake python3 wixl msitools fonts-ipafont-gothic fonts-wine locales
          xdotool imagemagick)

stamp=$(sha256sum "$0" | cut -d' ' -f1)
if [ -f "$out/image.stamp" ] && [ "$(cat "$out/image.stamp")" = "$stamp" ] &&
   [ -f "$out/rootfs.img" ] && [ -f "$out/vmlinuz" ] && [ -f "$out/initrd.img" ]; then
  exit 0
fi

started=$SECONDS
mkdir -p "$out"
root="$out/rootfs"
unmount_all() {
  for m in dev/pts dev sys proc; do
    mountpoint -q "$root/$m" 2>/dev/null && umount -l "$root/$m" || true
  done
}
trap unmount_all EXIT
unmount_all
rm -rf "$root" "$out/rootfs.img" "$out/image.stamp" "$out/prefix.tar"

echo "vm32: debootstrap (bookworm, minbase)"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$out/debootstrap.log" 2>&1 ||
  { tail -20 "$out/debootstrap.log"; exit 1; }
echo "vm32: debootstrap done after $((SECONDS - started)) s"

cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
# No service may start inside the chroot.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
printf 'en_US.UTF-8 UTF-8\nja_JP.UTF-8 UTF-8\n' >"$root/etc/locale.gen"
for m in proc sys dev dev/pts; do mount --bind "/$m" "$root/$m"; done

in_root() { chroot "$root" env DEBIAN_FRONTEND=noninteractive LC_ALL=C "$@"; }
in_root dpkg --add-architecture i386
in_root apt-get update -q >"$out/apt.log" 2>&1
echo "vm32: installing ${packages[*]}"
# This host cannot run the i386 packages' own post-install programs (glib's fail with "Exec
# format error"); dpkg reports them and goes on, and Wine does not need them.
in_root apt-get install -y -q --no-install-recommends "${packages[@]}" >>"$out/apt.log" 2>&1 ||
  in_root dpkg --configure -a >>"$out/apt.log" 2>&1 || true
for f in /usr/lib/wine/wine /usr/lib/wine/wine64 /usr/bin/Xvfb /usr/bin/xdpyinfo /usr/bin/ctest \
         /usr/bin/python3 /usr/share/fonts/opentype/ipafont-gothic/ipag.ttf \
         /usr/bin/xdotool /usr/bin/import /usr/bin/convert; do
  [ -e "$root$f" ] || { tail -30 "$out/apt.log"; echo "vm32: $f missing in the image" >&2; exit 1; }
done
in_root apt-get clean
echo "vm32: packages installed after $((SECONDS - started)) s"
unmount_all

# The guest's first stage: mounts the project folder (named on the kernel command line, at the
# same absolute path as on the host) and hands over to the lane's script there, so that a change
# to that script needs no new image.
cat >"$root/sbin/vm32-init" <<'EOF'
#!/bin/sh
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev 2>/dev/null
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
modprobe 9pnet_virtio
modprobe 9p
mkdir -p "$vm32_share"
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144,cache=loose share "$vm32_share" ||
  mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 share "$vm32_share"
/bin/sh "$vm32_share/vm32/guest.sh"
sync
echo o >/proc/sysrq-trigger
sleep 60
EOF
chmod +x "$root/sbin/vm32-init"
rm -f "$root/usr/sbin/policy-rc.d"
rm -rf "$root/usr/share/doc" "$root/usr/share/man" "$root/var/lib/apt/lists"/*

cp "$(ls "$root"/boot/vmlinuz-* | sort -V | tail -1)" "$out/vmlinuz"
cp "$(ls "$root"/boot/initrd.img-* | sort -V | tail -1)" "$out/initrd.img"
echo "vm32: packing the root file system"
# Room beside the system for the test prefix and the rehearsal tests' template (1.3 GB each);
# the file is sparse.
mkfs.ext4 -q -F -L vm32 -d "$root" "$out/rootfs.img" 8G
rm -rf "$root"
echo "$stamp" >"$out/image.stamp"
echo "vm32: image built in $((SECONDS - started)) s"
