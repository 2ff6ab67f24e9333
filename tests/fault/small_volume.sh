#!/usr/bin/env bash
# A small volume for the fault suite's full-disk cases: a tmpfs of 16 MB mounted in the build
# folder and given a drive letter in the tests' Wine prefix. STATUS_FILE then says
# "ready <letter>:" or "refused <reason>", which the cases read (and skip on).
#   small_volume.sh setup|cleanup DIR WINEPREFIX LETTER
set -uo pipefail
action=$1 dir=$2 prefix=$3 letter=$4
mnt=$dir/mnt
link=$prefix/dosdevices/$letter:
status=$dir/status

cleanup() {
  if [ -L "$link" ] && [ "$(readlink "$link")" = "$mnt" ]; then rm -f "$link"; fi
  if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" || umount -l "$mnt"; fi
}

case $action in
  setup)
    cleanup
    mkdir -p "$mnt"
    if [ -e "$link" ] || [ -L "$link" ]; then
      echo "refused drive $letter: is taken in $prefix" >"$status"
    elif ! err=$(mount -t tmpfs -o size=16m tmpfs "$mnt" 2>&1); then
      echo "refused mount: $err" >"$status"
    else
      ln -s "$mnt" "$link"
      echo "ready $letter:" >"$status"
    fi
    ;;
  cleanup)
    cleanup
    rm -f "$status"
    ;;
esac
exit 0
