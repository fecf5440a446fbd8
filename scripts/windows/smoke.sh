#!/usr/bin/env bash
# The installed program under Wine and a virtual display, as a clinic would use it: installs
# Lumeris-Setup-<version>.exe silently (/S) into a fresh Wine prefix, starts lumeris.exe, signs
# in, closes it, fills the demo clinic with lumeris-demo.exe, starts it again, exports the
# patient list, takes a backup and restores it, and checks the installed-programs entry.
# Screenshots of every step go to the folder given (default build-win/smoke).
#
#   scripts/windows/smoke.sh [screenshot folder]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
here="$root/scripts/windows"
out="${LUMERIS_WIN_BUILD:-$root/build-win}"
shots="$(mkdir -p "${1:-$out/smoke}" && cd "${1:-$out/smoke}" && pwd)"
version="$(sed -n 's/^project(Lumeris VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
installer="$out/Lumeris-Setup-$version.exe"
[ -f "$installer" ] || { echo "no $installer: run scripts/windows/build.sh first" >&2; exit 2; }

source "$here/wine_env.sh"
export LUMERIS_WINEPREFIX="${LUMERIS_WIN_CACHE:-$HOME/.cache/lumeris-win}/wine-smoke"
rm -rf "$LUMERIS_WINEPREFIX"
wine_env_setup "$("$here/build.sh" --print-prefix)"
unset WINEPATH # the installed copy must bring everything it needs

# A display of our own.
display=90
while [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
cleanup() {
  wineserver -k 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
sleep 2

step() { printf '== %s\n' "$*"; }
fail() {
  echo "SMOKE FAILED: $*" >&2
  shot "failure"
  exit 1
}
shot() { import -window root "$shots/$1.png"; echo "   screenshot $shots/$1.png"; }
wait_window() { # wait_window <title pattern> [seconds]
  local i
  for i in $(seq "${2:-60}"); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 && return 0
    sleep 1
  done
  return 1
}
focus_window() { xdotool search --onlyvisible --name "$1" | tail -1 | xargs -r xdotool windowactivate --sync 2>/dev/null || true; }
type_text() { xdotool type --delay 60 "$1"; }
key() { xdotool key --delay 120 "$@"; }

users_dir="$WINEPREFIX/drive_c/users/$(id -un)"
installed="$users_dir/AppData/Local/Programs/Lumeris"
data="$installed/data"

step "silent install: $(basename "$installer") /S"
wine "$installer" /S
wineserver -w
[ -f "$installed/lumeris.exe" ] || fail "lumeris.exe not installed in $installed"
[ -f "$installed/uninstall.exe" ] || fail "no uninstaller"
ls "$users_dir/Desktop/Lumeris.lnk" >/dev/null || fail "no desktop shortcut"
ls "$users_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Lumeris/Lumeris.lnk" \
  >/dev/null || fail "no start-menu shortcut"
entry="$(wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumeris' 2>/dev/null | tr -d '\r')"
grep -q "DisplayVersion.*$version" <<<"$entry" || fail "no version in the installed programs"
echo "$entry" | sed -n 's/^ *\(Display[A-Za-z]*\|Publisher\) *REG_SZ */   \1: /p'

# Chinese text needs a CJK font; a clinic's Windows has Microsoft YaHei, this Wine gets the
# Debian fonts the Linux build uses.
mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
for f in /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc \
  /usr/share/fonts/truetype/arphic/uming.ttc; do
  [ -f "$f" ] && ln -sf "$f" "$WINEPREFIX/drive_c/windows/Fonts/"
done

# Wine's GDI returns font tables that Qt's GDI font engine reads past their end (a crash in
# QWindowsFontEngine::getCMap as soon as the main window measures its header font); the
# platform's FreeType engine draws the same fonts. Wine passes QT_* variables as WINEQT_*.
export WINEQT_QPA_PLATFORM="windows:fontengine=freetype"

start_program() {
  (cd "$installed" && wine lumeris.exe >"$shots/lumeris.log" 2>&1 &)
  wait_window "Lumeris" 90 || fail "no window of lumeris.exe"
  sleep 4
}

password="admin123"
new_password="Lumeris-2026"
sign_in() { # sign_in <screenshot name of the login window>
  focus_window "Lumeris"
  shot "$1"
  # The password field has the focus; the user name field is above it.
  key shift+Tab ctrl+a
  type_text admin
  key Tab ctrl+a
  type_text "$password"
  key Return
  sleep 6
  # A first sign-in (and the demo clinic's reset accounts) asks for a new password first.
  if xdotool search --onlyvisible --name "修改密码" >/dev/null 2>&1; then
    focus_window "修改密码"
    shot "$1_new_password"
    type_text "$new_password"
    key Tab
    type_text "$new_password"
    key Tab space # forms save only by their button
    password="$new_password"
    sleep 6
  fi
}

stop_program() {
  wine taskkill /IM lumeris.exe /F >/dev/null 2>&1 || true
  wineserver -w
}

step "first start: login window"
start_program
sign_in "01_login"
shot "02_main_window"
[ -f "$data/patients.db" ] || fail "no data folder beside the program ($data)"
stop_program

step "demo clinic: lumeris-demo.exe"
(cd "$installed" && wine lumeris-demo.exe >"$shots/demo.out" 2>"$shots/demo.err") ||
  fail "lumeris-demo.exe failed: $(tail -3 "$shots/demo.err")"
tail -2 "$shots/demo.out" | sed 's/^/   /'

step "second start with the demo clinic"
start_program
sign_in "03_login_again"
shot "04_demo_clinic"

# Clicks at the places the maximised main window has on the 1600 × 1000 screen (no window
# manager: the window sits at the top left); each step is checked by the files it leaves.
click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-3}"; }
newest() { ls -t "$1" 2>/dev/null | head -1; }

step "export: patient list to Excel"
key ctrl+2
sleep 4
click 553 369 5 # 导出 Excel
shot "05_export_done"
key Escape # do not open it
xlsx="$(newest "$data/exports")"
[ -n "$xlsx" ] || fail "no export in $data/exports"
rows="$(/usr/bin/python3 -c 'import openpyxl, sys; print(openpyxl.load_workbook(sys.argv[1]).active.max_row)' "$data/exports/$xlsx")"
echo "   $xlsx: $rows rows (with the header)"
[ "$rows" -gt 44 ] || fail "the export holds $rows rows"

step "backup: 数据 → 立即备份数据库"
before="$(ls "$data/backup" | wc -l)"
click 193 30 1 # 数据
click 248 52 4 # 立即备份数据库
shot "06_backup_done"
key Return
[ "$(ls "$data/backup" | wc -l)" -gt "$before" ] || fail "no new backup"
backup="$(newest "$data/backup")"
echo "   $backup"

step "restore: 数据 → 从备份恢复数据, the newest backup"
click 193 30 1 # 数据
click 248 73 4 # 从备份恢复数据
shot "07_restore_window"
click 1024 782 2 # 恢复此备份
shot "08_restore_confirm"
click 790 552 6 # 是
shot "09_restore_done"
grep -q . <(ls "$data/backup" | grep -v "^$backup$" | head -1) || fail "no backup before the restore"
[ "$(ls "$data/backup" | wc -l)" -gt "$((before + 1))" ] || fail "the restore kept no copy of the data before it"
key Return
sleep 6
shot "10_after_restore"

stop_program

step "silent uninstall: the program goes, the data folder stays"
# _?= runs the uninstaller in place, so the script waits for it.
wine "$installed/uninstall.exe" /S "_?=$(sed 's|.*/drive_c|C:|; s|/|\\|g' <<<"$installed")"
wineserver -w
[ ! -e "$installed/lumeris.exe" ] || fail "lumeris.exe is still installed"
[ -f "$data/patients.db" ] || fail "the uninstaller removed the data folder"
[ ! -e "$users_dir/Desktop/Lumeris.lnk" ] || fail "the desktop shortcut is still there"
if wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumeris' >/dev/null 2>&1; then
  fail "the installed-programs entry is still there"
fi
echo "   data kept: $(ls "$data" | tr '\n' ' ')"

step "smoke run passed; screenshots in $shots"
ls "$shots"/*.png | sed 's/^/   /'
