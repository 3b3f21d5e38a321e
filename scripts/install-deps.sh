#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with (help2man makes the manual
# pages; man-db, pkg-config and binutils are what the installation test uses the installed
# package with), and the Node.js package the browser test of the HTML report drives Chromium
# with.
set -euo pipefail
packages=(
  build-essential cmake ninja-build g++ clang clang-format libclang-rt-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsqlite3-dev libpq-dev postgresql
  libcli11-dev nlohmann-json3-dev
  python3 python3-dbf python3-dbfread
  chromium time
  help2man man-db pkg-config binutils
)
# Node.js may come from elsewhere than Debian (with its own npm): only a missing one is added.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
browser_tests="$(cd "$(dirname "$0")/../tests/browser" && pwd)"
install_node_packages() {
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
