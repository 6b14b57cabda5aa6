#!/usr/bin/env bash
# Installs what is missing, builds the library and the example host
# programs, and runs one of them:
#
#   scripts/example.sh FILE [NAME=VALUE ...]   ksm_example: solves FILE with the
#                                              parameter settings and prints
#                                              its status and objective
#   scripts/example.sh --mip FILE [SECONDS]    ksm_mip: solves FILE within
#                                              SECONDS, printing each incumbent,
#                                              the MIP results and the nonzero X
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target ksm_example ksm_mip
if [ "${1:-}" = --mip ]; then
  shift
  exec build/release/ksm_mip "$@"
fi
exec build/release/ksm_example "$@"
