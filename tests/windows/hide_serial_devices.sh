# Sourced in a mount namespace of its own: a /dev without serial devices, so that
# Wine finds none of the machine's ports and only the COM ports the tests map exist.
# Keeps what programs need: null, zero, random, tty, the pseudo-terminals, shm.
hide_save="$(mktemp -d)"
mount --rbind /dev "$hide_save"
mount -t tmpfs -o mode=755 halvane-dev /dev
for hide_node in null zero full random urandom tty ptmx; do
  touch "/dev/$hide_node"
  mount --bind "$hide_save/$hide_node" "/dev/$hide_node"
done
mkdir /dev/pts /dev/shm
mount --rbind "$hide_save/pts" /dev/pts
mount --rbind "$hide_save/shm" /dev/shm
ln -s /proc/self/fd /dev/fd
ln -s /proc/self/fd/0 /dev/stdin
ln -s /proc/self/fd/1 /dev/stdout
ln -s /proc/self/fd/2 /dev/stderr
umount -l "$hide_save"
rmdir "$hide_save"
unset hide_save hide_node
