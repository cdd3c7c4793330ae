#!/usr/bin/env bash
# Runs the example host on a fresh machine: installs the missing Debian
# packages, configures and builds the library and the example (preset
# "default"), and runs it. Its exit code is the example's.
set -euo pipefail
cd "$(dirname "$0")/.."

bash .ci/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target zelkhost
exec build/default/examples/zelkhost
