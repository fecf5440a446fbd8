#!/usr/bin/env bash
# Configures and builds the project into build/ (shared by run.sh and test.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja ${LUMERIS_CMAKE_ARGS:-} >/dev/null
cmake --build "$root/build" --parallel "$(nproc)"
