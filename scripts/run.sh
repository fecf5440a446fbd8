#!/usr/bin/env bash
# Installs what is missing, builds and starts the desktop program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build.sh"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "没有可用的图形显示（DISPLAY 未设置）。请在桌面会话中运行，或使用：" >&2
  echo "  xvfb-run -a -s '-screen 0 1920x1080x24' scripts/run.sh" >&2
  exit 1
fi
exec "$root/build/lumeris" "$@"
