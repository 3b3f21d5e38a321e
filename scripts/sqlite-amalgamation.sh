#!/usr/bin/env bash
# Makes SQLite's amalgamation (sqlite3.c, sqlite3.h) from Debian's source package, for a build
# that has no SQLite of its target, such as the Windows one: Debian's patches applied, as in
# the system's own library, then the amalgamation generated with the build machine's tools
# (a C compiler, make, tclsh). The build compiles it with its own compiler (FIRMA_SQLITE_SOURCE).
#
#   scripts/sqlite-amalgamation.sh WORK_DIR
#
# Prints the directory holding the amalgamation, WORK_DIR/amalgamation, the only thing kept in
# WORK_DIR: once it is there, another run only prints its directory. The package comes from the
# machine's Debian release, with its security updates, through a list of sources of this
# script's own; the system's apt configuration and lists are neither used nor changed. apt
# checks the files against the release's signed index.
set -euo pipefail
work="$(mkdir -p "${1:?usage: sqlite-amalgamation.sh WORK_DIR}" && cd "$1" && pwd)"
out="$work/amalgamation"
if [ -f "$out/sqlite3.c" ] && [ -f "$out/sqlite3.h" ]; then
  echo "$out"
  exit 0
fi

# Whatever a run that stopped part way left is made again.
rm -rf "$work/apt" "$work/download" "$work/tree" "$work/generate" "$out" "$out.partial"
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/download" \
  "$work/generate"
. /etc/os-release
release="${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
# The release and its security updates, whose fixes the system's library has too.
cat >"$work/apt/sources.sources" <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $release
Components: main
Signed-By: $keyring

Types: deb-src
URIs: http://security.debian.org/debian-security
Suites: $release-security
Components: main
Signed-By: $keyring
EOF
apt=(apt-get -q -o "Dir::Etc::sourcelist=$work/apt/sources.sources"
  -o Dir::Etc::sourceparts=/dev/null -o "Dir::State::Lists=$work/apt/lists"
  -o "Dir::Cache=$work/apt/cache")
# Run as root, apt fetches as its own user, who cannot write to a directory of root's.
if [ "$(id -u)" -eq 0 ]; then apt+=(-o APT::Sandbox::User=root); fi
"${apt[@]}" update >"$work/apt/update.log" 2>&1 || {
  cat "$work/apt/update.log" >&2
  echo "sqlite-amalgamation: the index of Debian's sources could not be fetched" >&2
  exit 1
}
(cd "$work/download" && "${apt[@]}" source --download-only sqlite3) >"$work/apt/source.log" 2>&1 || {
  cat "$work/apt/source.log" >&2
  echo "sqlite-amalgamation: Debian's source package sqlite3 could not be fetched" >&2
  exit 1
}
dsc=("$work"/download/sqlite3_*.dsc)
[ -f "${dsc[0]}" ] || { echo "sqlite-amalgamation: no sqlite3 .dsc was fetched" >&2; exit 1; }
# Unpacked with Debian's patches. The files were checked against the signed index already.
dpkg-source --no-check -x "${dsc[0]}" "$work/tree" >"$work/apt/unpack.log" 2>&1 || {
  cat "$work/apt/unpack.log" >&2
  exit 1
}

# Configured for the build machine: the tools that generate the amalgamation run here.
(
  cd "$work/generate"
  "$work/tree/configure" --disable-tcl >configure.log 2>&1 || { cat configure.log >&2; exit 1; }
  make -j"$(nproc)" sqlite3.c >make.log 2>&1 || { cat make.log >&2; exit 1; }
)
mkdir -p "$out.partial"
cp "$work/generate/sqlite3.c" "$work/generate/sqlite3.h" "$out.partial/"
# In place at once, so that an interrupted run is never taken for a finished one. What made
# it is not needed again.
mv "$out.partial" "$out"
rm -rf "$work/apt" "$work/download" "$work/tree" "$work/generate" "$work"/sqlite3_*.tar.*
echo "$out"
