#!/bin/sh
# One `unzip -Z1` per archive, its member list searched with grep: the
# shell loop a user would write. Prints one verdict line per archive.
dir=${1:?usage: unzip_loop.sh DIRECTORY}
for f in "$dir"/*.zip "$dir"/*.ZIP; do
  [ -f "$f" ] || continue
  if unzip -Z1 "$f" 2>/dev/null | grep -qixF FILE_ID.DIZ; then
    echo "${f##*/} has a FILE_ID.DIZ"
  else
    echo "${f##*/} has no FILE_ID.DIZ"
  fi
done
