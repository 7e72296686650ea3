#!/bin/bash
# The move done with the standard tools: copy every archive keeping its
# date and time, commit the copies, then remove the originals.
set -euo pipefail
shopt -s nullglob
src=${1:?usage: cp_move.sh SOURCE TARGET}
dst=${2:?usage: cp_move.sh SOURCE TARGET}
files=("$src"/*.zip "$src"/*.ZIP)
((${#files[@]})) || exit 0
cp -p -- "${files[@]}" "$dst"/
sync
rm -- "${files[@]}"
