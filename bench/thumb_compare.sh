#!/usr/bin/env bash
# The 12-megapixel JPEG thumbnail on Qt's reader beside Pillow and libvips, in one run on the
# same photo: the peers' script (../shared/peers/thumb_peers.sh, which makes the photo) and
# build/bench/bench_thumbnail. Usage: bench/thumb_compare.sh [WORK_DIR] (default: a temporary
# folder). Prints figures; nothing is asserted.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
peers="${LUMERIS_PEERS:-$root/../../shared/peers}"
[ -d "$peers" ] || peers="$root/../shared/peers"
work="${1:-$(mktemp -d)}"
mkdir -p "$work"
"$peers/thumb_peers.sh" "$work"
"$root/build/bench/bench_thumbnail" --jpeg "$work/test_12mp.jpg"
