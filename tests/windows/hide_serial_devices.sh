# Sourced in a mount namespace of its own: a /dev without serial devices, so that
# Wine finds none of the machine's ports and only the COM ports the tests map exist.
# Keeps what programs need: null, zero, random, tty, the pseudo-terminals, shm.
hide_save="$(mktemp -d)"
mount --rbind /dev "$hide_save"
mount -t tmpfs -o mode=755 halvane-dev /dev
mkdir /dev/.host
mount --move "$hide_save" /dev/.host
rmdir "$hide_save"
for hide_node in null zero full random urandom tty; do
  touch "/dev/$hide_node"
  mount --bind "/dev/.host/$hide_node" "/dev/$hide_node"
done
mkdir /dev/pts /dev/shm
mount --rbind /dev/.host/pts /dev/pts
# The multiplexer of the pseudo-terminals mounted here (root opens it whatever its mode).
ln -s pts/ptmx /dev/ptmx
[ -d /dev/.host/shm ] && mount --rbind /dev/.host/shm /dev/shm
ln -s /proc/self/fd /dev/fd
ln -s /proc/self/fd/0 /dev/stdin
ln -s /proc/self/fd/1 /dev/stdout
ln -s /proc/self/fd/2 /dev/stderr
unset hide_save hide_node
