#!/usr/bin/env bash
# Lets the kernel run i386 programs, 32-bit Wine among them, through
# qemu-user: mounts binfmt_misc if needed and registers i386 ELF programs for
# /usr/bin/qemu-i386 with flag F (the kernel opens the interpreter once, at
# registration, so a chroot needs no qemu of its own). Does nothing when the
# registration is there already. Needs root.
set -euo pipefail
binfmt=/proc/sys/fs/binfmt_misc
[ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
# Registrations are the kernel's: one made outside a chroot shows inside it.
[ -e "$binfmt/qemu-i386" ] && exit 0
[ -x /usr/bin/qemu-i386 ] || { echo "enable-i386-emulation: /usr/bin/qemu-i386 is missing (package qemu-user)" >&2; exit 1; }
# The kernel decodes the \x escapes of the magic and the mask itself.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
printf '%s' ":qemu-i386:M::$magic:$mask:/usr/bin/qemu-i386:F" >"$binfmt/register"
echo "Registered i386 programs for /usr/bin/qemu-i386"
