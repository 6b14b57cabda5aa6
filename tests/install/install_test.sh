#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds the example hosts from
# the installed files only (copies of their sources in a folder of their
# own, the installed header and libraries): once with pkg-config and a
# plain compiler call, once as a CMake project with find_package.  Each
# host runs from its build folder through the run path the build gave it
# and must solve its model.  Nothing is fetched from the network.
#
#   install_test.sh BUILD_DIR SOURCE_DIR CMAKE C_COMPILER GENERATOR [HOST_FLAGS]
#
# HOST_FLAGS are the compiler and linker flags a host of this build needs
# (the sanitizer flags of a sanitizer build).  Without pkg-config the
# CMake half runs and the test reports a skip (77).
set -euo pipefail
build=$1 source=$2 cmake=$3 cc=$4 generator=$5 host_flags=${6:-}
work=$(mktemp -d /tmp/ksm_install_XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "install_test: $*" >&2
  exit 1
}

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || {
  cat "$work/install.log" >&2
  fail "the install failed"
}
for f in include/kestrum_c.h lib/cmake/kestrum140/kestrum140Config.cmake; do
  [ -f "$prefix/$f" ] || fail "nothing installed as $f"
done
libdir=$(dirname "$(find "$prefix" -name libkestrum140.so -print -quit)")
[ -f "$libdir/libkestrum140_light.so" ] || fail "no light library next to $libdir/libkestrum140.so"
pcdir=$(dirname "$(find "$prefix" -name kestrum140.pc -print -quit)")
[ -f "$pcdir/kestrum140.pc" ] || fail "no kestrum140.pc installed"

# The hosts' sources away from the source tree, so that only the installed
# header can be found.
hosts=$work/hosts
mkdir -p "$hosts"
cp "$source/examples/example.c" "$source/examples/lp_sensitivity.c" "$hosts/"

# The hosts run without the caller's LD_LIBRARY_PATH, which would take
# precedence over their run path: the libraries they load are the ones the
# run path finds.
host_env() {
  env -u LD_LIBRARY_PATH "$@"
}

# A run of `program` (on the model file `model`, or on none when it is
# empty) must load the installed library, not the one of the build tree,
# and print lines matching the patterns given.
expect_run() {
  local what=$1 program=$2 model=$3 output line libs
  shift 3
  # Read whole before the search: with pipefail, a grep -q that stops early
  # would fail the pipeline with ldd's broken pipe.
  libs=$(host_env ldd "$program")
  grep -q "$libdir/libkestrum14" <<<"$libs" ||
    fail "$what: $program does not load the installed library: $libs"
  output=$(host_env "$program" ${model:+"$model"}) || fail "$what: $program failed: $output"
  for line in "$@"; do
    grep -qE -- "$line" <<<"$output" || fail "$what: no line matching '$line' in: $output"
  done
}
expect_hosts() {
  local what=$1 folder=$2
  expect_run "$what" "$folder/example" "$source/examples/afiro.mps" \
    '^Status: 2$' '^Objective: -464\.753142'
  expect_run "$what" "$folder/lp_sensitivity" "" '^Status: 2$' '^Objective: 36$' \
    '^windows +6 +0 +2 +1e\+100$' '^plant2 +0 +1\.5 +6 +18$'
}

# With CMake: find_package and the imported targets (the light library too).
mkdir -p "$hosts/cmake"
cat >"$hosts/cmake/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(hosts C)
find_package(kestrum140 14 REQUIRED)
add_executable(example ../example.c)
target_link_libraries(example PRIVATE kestrum140::kestrum140)
add_executable(lp_sensitivity ../lp_sensitivity.c)
target_link_libraries(lp_sensitivity PRIVATE kestrum140::kestrum140)
add_executable(example_light ../example.c)
target_link_libraries(example_light PRIVATE kestrum140::kestrum140_light)
EOF
"$cmake" -S "$hosts/cmake" -B "$hosts/cmake/build" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$host_flags" -DCMAKE_EXE_LINKER_FLAGS="$host_flags" \
  >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; fail "the CMake host project does not configure"; }
"$cmake" --build "$hosts/cmake/build" >>"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log" >&2; fail "the CMake host project does not build"; }
expect_hosts "CMake" "$hosts/cmake/build"
expect_run "CMake" "$hosts/cmake/build/example_light" "$source/examples/afiro.mps" '^Status: 2$'
grep -q "$libdir/libkestrum140_light.so" <<<"$(host_env ldd "$hosts/cmake/build/example_light")" ||
  fail "CMake: example_light does not load the installed light library"
echo "install_test: the CMake hosts build and run"

# With pkg-config and a plain compiler call.
if ! command -v pkg-config >/dev/null; then
  echo "install_test: pkg-config is not installed; the pkg-config hosts are skipped"
  exit 77
fi
export PKG_CONFIG_PATH=$pcdir
read -r -a cflags <<<"$(pkg-config --cflags kestrum140)"
read -r -a libs <<<"$(pkg-config --libs kestrum140)"
pc_libdir=$(realpath "$(pkg-config --variable=libdir kestrum140)")
read -r -a flags <<<"$host_flags"
mkdir -p "$hosts/pc"
for host in example lp_sensitivity; do
  "$cc" "${flags[@]}" "${cflags[@]}" -o "$hosts/pc/$host" "$hosts/$host.c" "${libs[@]}" \
    -Wl,-rpath,"$pc_libdir" || fail "pkg-config: $host does not build"
done
expect_hosts "pkg-config" "$hosts/pc"
echo "install_test: the pkg-config hosts build and run"
