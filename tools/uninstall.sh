#!/bin/sh
# Removes what an install put in place: every file named in the manifest
# that `cmake --install` wrote (one path a line, the last without a
# newline), then the folders of share/morva that are left empty.
#
#   tools/uninstall.sh build/install_manifest.txt
set -eu
manifest="${1:?usage: tools/uninstall.sh install_manifest.txt}"
if [ ! -f "$manifest" ]; then
  echo "uninstall: $manifest not found (nothing was installed from this build)" >&2
  exit 1
fi
removed=0
while IFS= read -r file || [ -n "$file" ]; do
  [ -n "$file" ] || continue
  if [ -e "$file" ] || [ -L "$file" ]; then
    rm -f "$file"
    removed=$((removed + 1))
  fi
  # Empty folders inside share/morva go too, from the file's folder upwards.
  dir="$(dirname "$file")"
  while case "$dir" in */share/morva|*/share/morva/*) true ;; *) false ;; esac; do
    rmdir "$dir" 2>/dev/null || break
    dir="$(dirname "$dir")"
  done
done < "$manifest"
echo "uninstall: removed $removed files listed in $manifest"
