# Sourced by the Windows test and smoke scripts: one Wine prefix of the project's own (in the
# toolchain cache, never the user's ~/.wine), quiet, with the Qt and MinGW run-time DLLs on
# its search path.
wine_path() { # a Linux path as the Windows programs see it (drive Z: is the root)
  local p="$1"
  p="${p//\//\\}"
  echo "Z:$p"
}

wine_env_setup() { # wine_env_setup <toolchain folder>
  local prefix="$1" triple=x86_64-w64-mingw32
  export WINEPREFIX="${LUMERIS_WINEPREFIX:-${LUMERIS_WIN_CACHE:-$HOME/.cache/lumeris-win}/wine-prefix}"
  export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  local gcc_dlls
  gcc_dlls="$(dirname "$("$triple-g++-posix" -print-file-name=libstdc++-6.dll)")"
  export WINEPATH="$(wine_path "$prefix/bin");$(wine_path "$gcc_dlls");$(wine_path "/usr/$triple/lib")"
  # Wine hands QT_* variables to Windows programs only when they are spelled WINEQT_*.
  # Qt's offscreen platform on Windows reads fonts from one folder: the Debian fonts the
  # Linux tests see (CJK for the interface, UMing for reports, emoji, Latin).
  local fonts="$WINEPREFIX/qt-fonts" f
  mkdir -p "$fonts"
  for f in /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc \
    /usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc /usr/share/fonts/truetype/arphic/uming.ttc \
    /usr/share/fonts/truetype/noto/NotoColorEmoji.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf \
    /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf; do
    [ -f "$f" ] && ln -sf "$f" "$fonts/"
  done
  export WINEQT_QPA_FONTDIR="$(wine_path "$fonts")"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    DISPLAY= wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
}
