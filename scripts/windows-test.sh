#!/usr/bin/env bash
# Cross-builds the project for 64-bit Windows with MinGW-w64, runs its tests under Wine, and
# makes the Windows package. What builds for Windows is the library, the in-memory host, the
# Windows Env with the table engine, the real host and firma.exe on it, SQLite, the examples, and
# the tests that need nothing Windows lacks (cmake/platform.cmake); the SQLite store and the
# PostgreSQL module are left out. GoogleTest is built from Debian's sources with the cross
# compiler, SQLite from Debian's source package (scripts/sqlite-amalgamation.sh). Wine runs in a
# prefix of the build's own, without a display, and one server for the whole run, so that the
# tests' two processes on one table are two Windows processes of one server.
#
#   scripts/windows-test.sh [build directory]     (default: build-windows)
#
# The package is a Release build of what is installed, without the tests (in release/ of the
# build directory): package/firma-VERSION-windows-x86_64.zip. It is then unpacked and used as
# a user would (tests/install/windows_package_use.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh windows
jobs="$(nproc)"
build="${1:-build-windows}"
mkdir -p "$build"
build="$(cd "$build" && pwd)"

# SQLite's amalgamation, made once and kept in the build directory.
sqlite="$(bash scripts/sqlite-amalgamation.sh "$build/sqlite")"

# The prefix the toolchain file's emulator names, with one server for the whole run, rather
# than one that each program starts and that ends a moment after the last one, while the next
# may be connecting to it (a server left by an earlier run of this build is ended first). The
# prefix's services start with the first program, wineboot, and keep its output open as long as
# the server lives, so it writes to nothing that a test's output goes to. No window is ever
# shown: the programs are console programs, and the prefix is made without the .NET and HTML
# engines, whose installers would ask. The prefix is written out when its server ends, with
# the run. It is made before the builds, which may run their programs too (the manual pages
# are made from the program's help).
export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
wineserver -k 2>/dev/null || true
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
boot=""
[ -f "$WINEPREFIX/system.reg" ] || boot=-i
WINEDLLOVERRIDES="mscoree,mshtml=" wineboot $boot </dev/null >/dev/null 2>&1

cross=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DFIRMA_WINEPREFIX="$WINEPREFIX"
  -DFIRMA_SQLITE_SOURCE="$sqlite" -DFIRMA_BUILD_BENCH=OFF)
cmake -S . -B "$build" "${cross[@]}" -DCMAKE_BUILD_TYPE=Debug \
  -DFIRMA_GTEST_SOURCE_DIR=/usr/src/googletest >/dev/null
cmake --build "$build" -j"$jobs"

# A whole selection of the demo company on the in-memory host, as a program of its own.
wine "$build/examples/demo_selection.exe" >"$build/demo_selection.out"
grep -q -- "-WybierzTaFirme()" "$build/demo_selection.out" || {
  echo "demo_selection under Wine did not finish its selection" >&2
  exit 1
}

# A demo data set of a Polish name written and checked by firma.exe, whose check runs in a
# firma.exe of its own. Wine reads the arguments in the locale's character set: UTF-8 here.
export LC_ALL=C.UTF-8
demo="$build/windows-demo-Księgi"
rm -rf "$demo"
wine "$build/cli/firma.exe" demo "$demo" >/dev/null
wine "$build/cli/firma.exe" check "$demo" >"$build/windows-check.out"
grep -q "^ok " "$build/windows-check.out" || {
  echo "firma check under Wine did not check the demo data set" >&2
  cat "$build/windows-check.out" >&2
  exit 1
}

(cd "$build" && ctest --output-on-failure -j"$jobs")
echo "windows tests passed"

# The package, from a build of its own, and its use.
version="$(sed -n 's/^project(firma VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)"
cmake -S . -B "$build/release" "${cross[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DFIRMA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build/release" -j"$jobs"
rm -rf "$build/package"
(cd "$build/release" && cpack -G ZIP -B "$build/package" >/dev/null)
package="$build/package/firma-$version-windows-x86_64.zip"
bash tests/install/windows_package_use.sh "$package" "$build/package-use"
echo "windows package: $package"
