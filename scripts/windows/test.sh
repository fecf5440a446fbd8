#!/usr/bin/env bash
# Runs every cross-built test program under Wine with Qt's offscreen platform and closes with
# one line over all their test cases: "N passed, N failed, N skipped" (each data row of a table
# test counts once, as Qt Test counts them). A program that crashes or hangs counts what it
# reported plus one failure. Exit code 1 when anything failed.
#
#   scripts/windows/test.sh [name pattern]        e.g. scripts/windows/test.sh test_images
#
# Needs the toolchain and the build of scripts/windows/build.sh. Environment: LUMERIS_WIN_CACHE,
# LUMERIS_WIN_BUILD (as build.sh), LUMERIS_WINE_JOBS (programs at once, default 4),
# LUMERIS_WINE_TIMEOUT (seconds per program, default 900).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
here="$root/scripts/windows"
out="${LUMERIS_WIN_BUILD:-$root/build-win}"
pattern="${1:-}"
jobs="${LUMERIS_WINE_JOBS:-4}"
timeout_s="${LUMERIS_WINE_TIMEOUT:-900}"

if ! "$here/build.sh" --check-cache; then
  echo "The Windows toolchain is not built yet: run scripts/windows/build.sh first." >&2
  exit 2
fi
prefix="$("$here/build.sh" --print-prefix)"
if [ ! -f "$out/build/build.ninja" ]; then
  "$here/build.sh"
else
  cmake --build "$out/build" --parallel "${LUMERIS_JOBS:-6}" >/dev/null
fi

source "$here/wine_env.sh"
wine_env_setup "$prefix"

results="$out/wine-results"
relay="$out/wine-relay"
rm -rf "$results" "$relay"
mkdir -p "$results" "$relay"
python3 "$here/tool_relay.py" "$relay" "$WINEPREFIX" &
relay_pid=$!
trap 'kill $relay_pid 2>/dev/null || true' EXIT

# The tests find Qt's own translation beside them, where the installed program carries it.
mkdir -p "$out/build/tests/translations"
cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$out/build/tests/translations/"

mapfile -t programs < <(find "$out/build/tests" -maxdepth 1 -name 'test_*.exe' | sort |
  grep -E -- "${pattern:-.}")
[ ${#programs[@]} -gt 0 ] || { echo "no test programs match '$pattern'" >&2; exit 2; }

run_one() {
  local exe="$1" name
  name="$(basename "$exe" .exe)"
  local started=$SECONDS code=0
  WINEQT_QPA_PLATFORM=offscreen LUMERIS_HELPER_BIN="$(wine_path "$(dirname "$exe")")" \
    LUMERIS_TOOL_RELAY="$(wine_path "$relay")" \
    timeout -k 20 "$timeout_s" wine "$exe" -o "$(wine_path "$results/$name.txt"),txt" \
    >"$results/$name.console" 2>&1 </dev/null || code=$?
  echo "$code $((SECONDS - started))" >"$results/$name.exit"
}
export -f run_one wine_path
export results relay timeout_s
printf '%s\n' "${programs[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}

passed=0 failed=0 skipped=0 broken=()
for exe in "${programs[@]}"; do
  name="$(basename "$exe" .exe)"
  txt="$results/$name.txt"
  read -r code secs <"$results/$name.exit"
  totals="$(grep -a '^Totals:' "$txt" 2>/dev/null | tail -1 || true)"
  if [ -n "$totals" ]; then
    p=$(sed -E 's/^Totals: ([0-9]+) passed.*/\1/' <<<"$totals")
    f=$(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$totals")
    s=$(sed -E 's/.* ([0-9]+) skipped.*/\1/' <<<"$totals")
    status=""
  else
    # No closing line: the program crashed or hung; what it reported counts, plus one failure.
    p=$(grep -ac '^PASS   :' "$txt" 2>/dev/null || true)
    f=$(($(grep -ac '^FAIL!  :' "$txt" 2>/dev/null || true) + 1))
    s=$(grep -ac '^SKIP   :' "$txt" 2>/dev/null || true)
    status=" (ended without totals, exit $code)"
    broken+=("$name")
  fi
  passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
  printf '%-28s %4d passed %3d failed %3d skipped %4ds%s\n' "$name" "$p" "$f" "$s" "$secs" "$status"
  grep -a -A2 '^FAIL!  :' "$txt" 2>/dev/null | sed 's/^/    /' | head -30 || true
  grep -a '^SKIP   :' "$txt" 2>/dev/null | sed 's/^/    /' || true
done
[ ${#broken[@]} -gt 0 ] && echo "ended without totals: ${broken[*]} (console output in $results)"
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
