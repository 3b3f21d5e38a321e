#!/usr/bin/env bash
# Installs the Debian packages the project needs.
#
#   scripts/install-deps.sh          what building and running firma needs (the main job)
#   scripts/install-deps.sh test     that, and what the tests use: GoogleTest, Google Benchmark,
#                                    clang and its sanitizer runtimes, the PostgreSQL server,
#                                    Python's DBF readers, chromium and the Node.js package the
#                                    browser test of the HTML report drives it with, help2man
#                                    and man-db for the manual pages, pkg-config and binutils for
#                                    the installed-use test
#   scripts/install-deps.sh windows  what the Windows build, its tests and its package use:
#                                    CMake, the MinGW-w64 cross compiler (posix thread model),
#                                    GoogleTest's sources, what makes SQLite's amalgamation from
#                                    Debian's source package (dpkg-dev, a C compiler, tclsh, the
#                                    archive's keyring), groff and help2man for the manual pages,
#                                    and Wine to run the tests, with its preloader, without which
#                                    a program fails now and then to start (the addresses
#                                    Windows fixes are taken already)
set -euo pipefail
what="${1:-main}"
packages=(
  build-essential cmake g++
  libsqlite3-dev libpq-dev
  libcli11-dev nlohmann-json3-dev
)
case "$what" in
  main) ;;
  test)
    packages+=(
      ninja-build clang clang-format libclang-rt-dev
      libgtest-dev libgmock-dev googletest libbenchmark-dev
      postgresql
      python3 python3-dbf python3-dbfread
      chromium time
      help2man man-db pkg-config binutils
    )
    # Node.js may come from elsewhere than Debian (with its own npm): only a missing one is added.
    command -v node >/dev/null || packages+=(nodejs)
    command -v npm >/dev/null || packages+=(npm)
    ;;
  windows)
    packages=(
      cmake make
      g++-mingw-w64-x86-64-posix
      googletest
      dpkg-dev gcc libc6-dev tcl xz-utils debian-archive-keyring
      groff-base help2man
      libcli11-dev nlohmann-json3-dev
      wine wine64 wine64-preloader
    )
    ;;
  *)
    echo "install-deps: unknown set $what (main, test or windows)" >&2
    exit 2
    ;;
esac
browser_tests="$(cd "$(dirname "$0")/../tests/browser" && pwd)"
install_node_packages() {
  [ "$what" = test ] || return 0
  [ -d "$browser_tests/node_modules/playwright-core" ] && return 0
  (cd "$browser_tests" && npm ci --no-audit --no-fund)
}
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  install_node_packages
  exit 0
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
install_node_packages
