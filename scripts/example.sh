#!/usr/bin/env bash
# Installs what is missing, builds the library and runs the example host
# program with a few parameter settings.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target ksm_example
build/release/ksm_example "$@"
