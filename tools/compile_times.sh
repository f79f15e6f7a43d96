#!/bin/sh
# CPU time (user + system) of installing the package from a clean source
# tree, in total and for the five slowest compilation units.
# Usage: tools/compile_times.sh [source dir, default .]
set -e
src=$(cd "${1:-.}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$src" "$work/pkg"
rm -rf "$work/pkg/.lib" "$work/pkg/build" "$work/pkg/.git"
rm -f "$work/pkg/src/"*.o "$work/pkg/src/"*.so "$work/pkg/src/core/"*.o
mkdir -p "$work/lib"
log="$work/units.txt"
cxx=$(R CMD config CXX17)
printf 'CXX17 = /usr/bin/time -a -o %s -f "%%U %%S %%C" %s\n' "$log" "$cxx" > "$work/Makevars"
/usr/bin/time -o "$work/total.txt" -f "%U %S" \
  env R_MAKEVARS_USER="$work/Makevars" MAKEFLAGS=-j1 \
  R CMD INSTALL --no-multiarch --no-test-load --library="$work/lib" "$work/pkg" > "$work/install.log" 2>&1 ||
  { tail -20 "$work/install.log"; exit 1; }
awk '{printf "total CPU of R CMD INSTALL: %.1f s (user %.1f, system %.1f)\n", $1 + $2, $1, $2}' "$work/total.txt"
echo "slowest units (CPU s):"
awk '{ for (i = 3; i <= NF; i++) if ($i == "-o") { unit = $(i + 1) } ; printf "%7.1f  %s\n", $1 + $2, unit }' "$log" |
  sort -rn | head -5
