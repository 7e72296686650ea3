#!/bin/sh
# One `bsdtar -tf` per archive, its member list searched with grep.
# Prints one verdict line per archive.
dir=${1:?usage: bsdtar_loop.sh DIRECTORY}
for f in "$dir"/*.zip "$dir"/*.ZIP; do
  [ -f "$f" ] || continue
  if bsdtar -tf "$f" 2>/dev/null | grep -qixF FILE_ID.DIZ; then
    echo "${f##*/} has a FILE_ID.DIZ"
  else
    echo "${f##*/} has no FILE_ID.DIZ"
  fi
done
