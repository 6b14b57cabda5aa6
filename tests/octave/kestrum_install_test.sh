#!/usr/bin/env bash
# Installs the build into a temporary prefix and solves a model with the
# installed solve module in octave-cli: the module must find the installed
# library through its $ORIGIN-relative run path, not the build tree.
# Arguments: cmake, the build folder, octave-cli.
set -u
cmake=$1 build=$2 octave=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1 ||
  { cat "$prefix/install.log"; echo "cmake --install failed"; exit 1; }
mexdir=$(dirname "$(find "$prefix" -name kestrum.mex | head -n 1)")
[ -f "$mexdir/kestrum.mex" ] || { echo "no installed kestrum.mex"; exit 1; }
for m in kestrum kestrum_iis kestrum_read kestrum_write kestrum_relax kestrum_feasrelax kestrum_presolve; do
  [ -f "$mexdir/$m.mex" ] || { echo "no installed $m.mex"; exit 1; }
  runpath=$(readelf -d "$mexdir/$m.mex" | grep -E 'RUNPATH|RPATH')
  case "$runpath" in
    *'[$ORIGIN/../..]'*) ;;
    *) echo "$m.mex run path: $runpath"; exit 1 ;;
  esac
done
# The build tree's modules and library are not on any search path here.
cd "$prefix"
out=$(env -u LD_LIBRARY_PATH "$octave" --no-gui --norc --path "$mexdir" --eval "
  m.A = sparse([6 4; 1 2]); m.obj = [-5 -4]; m.rhs = [24 6];
  r = kestrum(m, struct('OutputFlag', 0));
  maps = fileread('/proc/self/maps');
  lib = regexp(maps, '\S*libkestrum140\.so\S*', 'match', 'once');
  printf('STATUS %s OBJ %.6f LIB %s\n', r.status, r.objval, lib);
  b = kestrum_read('$prefix/none.lp');" 2>&1)
echo "$out"
echo "$out" | grep -q 'STATUS OPTIMAL OBJ -21.000000' || { echo "installed module did not solve"; exit 1; }
echo "$out" | grep -q "LIB $prefix/" || { echo "the library was not loaded from the install tree"; exit 1; }
echo "$out" | grep -q 'kestrum_read: Kestrum error' || { echo "installed kestrum_read did not run"; exit 1; }
echo "kestrum_install_test passed"
