#!/bin/bash
# Every waiting figure of the program beside its peer or limit, in one run, on one clinic file:
# the restore window and a restore, the three list exports against openpyxl, the statistics
# page, durable bookings against a plain durable insert, start-up against a minimal Qt window
# and the photo wall. The machine's load is printed before and after.
#
# usage: bench/run_against_peers.sh BUILD_DIR DB [WORK_DIR]
#   DB: the peers' 100,000-patient workload (../shared/peers/workload.py OUT.db builds it)
#   PEERS_DIR: the peers' scripts (default: the first of ../shared/peers and ../../shared/peers
#   beside the source tree that exists)
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:?usage: run_against_peers.sh BUILD_DIR DB [WORK_DIR]}" && pwd)
DB=$(realpath "${2:?usage: run_against_peers.sh BUILD_DIR DB [WORK_DIR]}")
WORK=${3:-$(mktemp -d)}
PEERS=${PEERS_DIR:-}
if [ -z "$PEERS" ]; then
    for p in "$HERE/../../shared/peers" "$HERE/../../../shared/peers"; do
        [ -d "$p" ] && PEERS=$(cd "$p" && pwd) && break
    done
fi
[ -d "$PEERS" ] || { echo "peers' scripts not found: set PEERS_DIR" >&2; exit 2; }
PY=/usr/bin/python3
mkdir -p "$WORK"

step() { echo; echo "== $*"; }
load() { echo "load: $(uptime)"; }

load
step "restore window and restore"
"$BUILD/bench/bench_admin" --db "$DB"
step "restore and backup floor: cp, cp + fsync"
"$PEERS/backup_limit.sh" "$DB" "$WORK"
step "patients XLSX: openpyxl"
"$PY" "$PEERS/xlsx_openpyxl.py" "$DB" "$WORK/openpyxl.xlsx"
step "treatments and follow-ups XLSX: openpyxl"
"$PY" "$HERE/peers/xlsx_lists_openpyxl.py" "$DB" "$WORK"
step "exports, keyword search, backup"
"$BUILD/bench/bench_exports" --db "$DB"
step "keyword search and durable inserts: SQLite on its own"
"$PY" "$PEERS/sqlite_limit.py" "$DB"
step "statistics page and dashboard"
"$BUILD/bench/bench_stats" --db "$DB"
step "durable bookings"
"$BUILD/bench/bench_bookings" --db "$DB"
step "start-up"
xvfb-run -a -s "-screen 0 1920x1080x24" "$BUILD/bench/bench_startup" --db "$DB"
step "photo wall"
"$BUILD/bench/bench_media" --db "$DB" 2000 0
step "detail window"
"$BUILD/bench/bench_detail" --db "$DB"
load
