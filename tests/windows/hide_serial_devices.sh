set -e
save=$(mktemp -d)
mount --rbind /dev "$save"
mount -t tmpfs -o mode=755 halvane-dev /dev
for n in null zero full random urandom tty ptmx; do
  touch "/dev/$n"; mount --bind "$save/$n" "/dev/$n"
done
mkdir /dev/pts /dev/shm /dev/mqueue
mount --rbind "$save/pts" /dev/pts
mount --rbind "$save/shm" /dev/shm
ln -s /proc/self/fd /dev/fd; ln -s /proc/self/fd/0 /dev/stdin; ln -s /proc/self/fd/1 /dev/stdout; ln -s /proc/self/fd/2 /dev/stderr
umount -l "$save"; rmdir "$save"
