#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when one
# is missing; pkg-config is for the test that links a host against the
# installed library.  The LP and MIP solvers at the end are the peers
# against which the file round-trip tests check the files the library
# writes.  The threaded OpenBLAS is the one the library loads privately at
# run time for its dense kernels, and the one the tests and benchmarks link
# as a host.  clang and its sanitizer runtimes build the AddressSanitizer
# tests and the fuzzers.  binutils' objdump disassembles the simplex
# objects for the test that the extended build computes in x87 arithmetic.
# libcurl is the HTTP transport of the remote client (kestrum140 only);
# python3 and openssl run the loopback service that the remote-client tests
# talk to; cpp-httplib is the HTTP server of the tests' loopback worker.
# Octave (octave-cli, and mkoctfile from liboctave-dev) builds and tests the
# extension modules in matlab/; it is installed without its recommended
# packages, which the modules do not need.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config zlib1g-dev libjsmn-dev libgtest-dev
      liblapack-dev libopenblas-dev libopenblas-pthread-dev libopenblas0-pthread
      gzip bzip2 xz-utils zip unzip binutils
      coinor-clp coinor-cbc glpk-utils
      clang libclang-rt-14-dev
      python3 openssl libcurl4-openssl-dev libcpp-httplib-dev)
# install_missing [apt-get options...] -- packages...: installs those not yet installed.
install_missing() {
  local opts=()
  while [ "$1" != "--" ]; do opts+=("$1"); shift; done
  shift
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${opts[@]}" "${missing[@]}"
}
install_missing -- "${pkgs[@]}"
install_missing --no-install-recommends -- octave liboctave-dev
