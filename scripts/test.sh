#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
# Tests that need network namespaces run when started as root and skip with a reason otherwise.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
ctest --test-dir build --output-on-failure --timeout 600
