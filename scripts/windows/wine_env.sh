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
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    DISPLAY= wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
}
