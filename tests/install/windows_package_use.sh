#!/usr/bin/env bash
# The Windows package as a user meets it: the zip unpacked into a folder of its own, what it
# holds checked, and the program run from there under Wine, in a Wine prefix made fresh for
# the run, which holds nothing of the build: no DLL of the compiler, no program of the build
# tree, no path to it. Any mismatch ends the script with a message and status 1.
#
#   windows_package_use.sh ZIP WORK_DIR
#
# WORK_DIR is emptied first and kept afterwards, for a look at what failed. The program's part
# is run once the package holds bin/firma.exe; until then the script says so and checks the
# rest.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"

fail() {
  printf 'windows package: %b\n' "$*" >&2
  exit 1
}

[ $# -eq 2 ] || fail "usage: windows_package_use.sh ZIP WORK_DIR"
zip="$(realpath "$1")"
[ -f "$zip" ] || fail "no package $1"
rm -rf "$2"
mkdir -p "$2"
work="$(cd "$2" && pwd)"

# Everything in one folder named as the package.
(cd "$work" && cmake -E tar xf "$zip")
name="$(basename "$zip" .zip)"
top="$work/$name"
[ -d "$top" ] || fail "$zip does not hold the folder $name"
extra="$(find "$work" -mindepth 1 -maxdepth 1 ! -name "$name")"
[ -z "$extra" ] || fail "$zip holds more than the folder $name:\n$extra"

# The headers, the libraries (static, or the import libraries of shared ones) with their CMake
# and pkg-config packages, and the documentation.
version="$(sed -n 's/^project(firma VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")"
grep -qx "#define FIRMA_VERSION \"$version\"" "$top/include/firma/version.h" ||
  fail "include/firma/version.h does not define FIRMA_VERSION \"$version\""
[[ "$name" == "firma-$version-"* ]] || fail "the package of version $version is named $name"
for file in include/firma/common/value.h include/firma/host/host.h \
  include/firma/host/memory/memory_host.h include/firma/selection/wybierz_ta_firme.h \
  lib/cmake/firma/firmaConfig.cmake lib/cmake/firma/firmaConfigVersion.cmake \
  lib/pkgconfig/firma.pc share/doc/firma/README.md share/doc/firma/LICENSE \
  share/doc/firma/CHANGELOG.md share/doc/firma/man/dataset.conf.5.txt; do
  [ -f "$top/$file" ] || fail "not in the package: $file"
done
for library in firma firma_memory; do
  [ -f "$top/lib/lib$library.a" ] || [ -f "$top/lib/lib$library.dll.a" ] ||
    fail "not in the package: lib/lib$library.a or its import library lib/lib$library.dll.a"
done
for doc in "$source_dir"/docs/*.md; do
  [ -f "$top/share/doc/firma/docs/$(basename "$doc")" ] ||
    fail "not in the package: share/doc/firma/docs/$(basename "$doc")"
done
# Nothing of the tests.
tests="$(find "$top" -iname '*test*' -o -iname '*gtest*' -o -iname '*gmock*')"
[ -z "$tests" ] || fail "the package holds what only the tests use:\n$tests"

firma="$top/bin/firma.exe"
if [ ! -f "$firma" ]; then
  echo "windows package: firma.exe is not built for Windows yet, so it is not run from the" \
    "package; the rest of the package is as it should be"
  exit 0
fi

# A Wine prefix of its own, with a server of its own, ended with the script; no display.
export WINEPREFIX="$work/wine-prefix" WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY WINEPATH WINEDLLPATH
mkdir -p "$WINEPREFIX"
trap 'wineserver -k 2>/dev/null || true' EXIT
wineserver -p
WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i </dev/null >/dev/null 2>&1 ||
  fail "a fresh Wine prefix could not be made"
system32="$WINEPREFIX/drive_c/windows/system32"

# Every DLL a program or DLL of the package imports is in the package or is Windows' own.
objdump="$(command -v x86_64-w64-mingw32-objdump || command -v objdump)"
while IFS= read -r -d '' binary; do
  for dll in $("$objdump" -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: \(.*\)$/\1/p'); do
    found="$(find "$top/bin" "$system32" -maxdepth 1 -iname "$dll" -print -quit)"
    [ -n "$found" ] || fail "${binary#"$top/"} imports $dll, which is neither in the package" \
      "nor Windows' own"
  done
done < <(find "$top" -iname '*.exe' -print0 -o -iname '*.dll' -print0)

# The program from the package, with a user's environment: nothing but the prefix, the data
# set at a path of drive C:, as Windows gives it. The console's line ends are CR LF.
run() {
  env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="${HOME:-/tmp}" LANG=C.UTF-8 \
    WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all wine "$firma" "$@" | tr -d '\r'
}
out="$(run --version)" || fail "firma --version failed"
[ "$out" = "firma $version" ] || fail "firma --version printed \"$out\", not \"firma $version\""
run demo 'C:\dane' >/dev/null || fail "firma demo C:\\\\dane failed"
[ -d "$WINEPREFIX/drive_c/dane" ] || fail "firma demo C:\\\\dane wrote no data set there"
out="$(run select --data 'C:\dane')" || fail "firma select --data C:\\\\dane failed:\n$out"
grep -q 'Demo' <<<"$out" || fail "firma select printed no company:\n$out"
echo "windows package: firma.exe ran from the package in a fresh Wine prefix"
