#!/usr/bin/env bash
# Packs the cross-built programs into the portable folder, its zip and the NSIS installer.
#   package.sh <windows build folder> <toolchain folder> <version>
# Layout of the folder (Qt's own deployment layout, so the programs find everything beside
# themselves): lumeris.exe, lumeris-demo.exe, the Qt and MinGW run-time DLLs, platforms/,
# styles/, imageformats/ and translations/ with Qt's Chinese translation.
set -euo pipefail

out="$1"
prefix="$2"
version="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
triple=x86_64-w64-mingw32
name="Lumeris-$version-win64"
folder="$out/$name"
build="$out/build"

# Where the run-time DLLs come from: the cross-built Qt, then MinGW's C++ and thread run-times.
dll_dirs=("$prefix/bin" "$(dirname "$("$triple-g++-posix" -print-file-name=libstdc++-6.dll)")"
  "/usr/$triple/lib")

rm -rf "$folder"
mkdir -p "$folder"/{platforms,styles,imageformats,translations}
cp "$build/lumeris.exe" "$build/lumeris-demo.exe" "$folder/"
cp "$prefix/plugins/platforms/qwindows.dll" "$folder/platforms/"
cp "$prefix/plugins/styles/qwindowsvistastyle.dll" "$folder/styles/"
for f in qjpeg qgif qico qwebp qtiff; do
  cp "$prefix/plugins/imageformats/$f.dll" "$folder/imageformats/"
done
cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$folder/translations/"

# Every DLL the programs and plugins import, found by walking their import tables; the ones
# Windows itself provides are in none of the folders above and are left out.
find_dll() {
  local d
  for d in "${dll_dirs[@]}"; do
    [ -f "$d/$1" ] && { echo "$d/$1"; return 0; }
  done
  return 0
}
queue=("$folder"/*.exe "$folder"/*/*.dll)
declare -A seen=()
while [ ${#queue[@]} -gt 0 ]; do
  file="${queue[0]}"
  queue=("${queue[@]:1}")
  while read -r dll; do
    key="${dll,,}"
    [ -n "${seen[$key]:-}" ] && continue
    seen[$key]=1
    src="$(find_dll "$dll")"
    [ -z "$src" ] && continue
    cp "$src" "$folder/"
    queue+=("$folder/$dll")
  done < <("$triple-objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
done
"$triple-strip" --strip-unneeded "$folder"/*.exe "$folder"/*.dll "$folder"/*/*.dll

rm -f "$out/$name.zip"
(cd "$out" && cmake -E tar cf "$name.zip" --format=zip "$name")

# The uninstaller removes exactly the installed files, so the data folder beside them stays.
list="$out/installed_files.nsh"
: >"$list"
(cd "$folder" && find . -type f | sort | sed 's|^\./||') | while read -r f; do
  printf 'Delete "$INSTDIR\\%s"\n' "${f//\//\\}" >>"$list"
done
(cd "$folder" && find . -mindepth 1 -type d | sort -r | sed 's|^\./||') | while read -r d; do
  printf 'RMDir "$INSTDIR\\%s"\n' "${d//\//\\}" >>"$list"
done

size_kb=$(du -sk "$folder" | cut -f1)
makensis -V2 -NOCD -INPUTCHARSET UTF8 \
  -DVERSION="$version" -DSOURCE_DIR="$folder" -DFILE_LIST="$list" -DSIZE_KB="$size_kb" \
  -DOUT_FILE="$out/Lumeris-Setup-$version.exe" "$here/installer.nsi"

ls -l "$out/$name.zip" "$out/Lumeris-Setup-$version.exe" | awk '{print "  " $5 " bytes  " $9}'
