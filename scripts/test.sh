#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, checks the C++ sources are formatted
# and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
LUMERIS_CMAKE_ARGS="-DLUMERIS_WERROR=ON ${LUMERIS_CMAKE_ARGS:-}" "$root/scripts/build.sh"
cd "$root"
find src tests bench \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run -Werror
cd "$root/build"
ctest --output-on-failure --timeout 600 -j "$(nproc)"
