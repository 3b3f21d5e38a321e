#!/usr/bin/env bash
# The installation as a new user meets it: the program, the libraries, the headers, the
# pkg-config and CMake packages and the manual pages (the commands' and dataset.conf(5)), used
# from the prefix with nothing of the build tree in the environment. Any mismatch ends the
# script with a message and status 1.
#
#   installed_use.sh all WORK_DIR
#       builds the source twice in Release form, with static and with shared libraries,
#       installs each into a private prefix under WORK_DIR, moves the prefix elsewhere (nothing
#       may point back at the place it was installed to) and checks it. With
#       FIRMA_TEST_POSTGRES set, the shared installation also runs a data set on that server.
#   installed_use.sh check PREFIX static|shared
#       checks one installation.
#
# Environment: CXX (the compiler of the embedding example, default c++), FIRMA_EMBEDDING_FLAGS
# (compiler and linker flags the installed libraries need, such as the sanitizers),
# FIRMA_TABLE_REFERENCE (a program of the build that prints a table as the table example does,
# read by the engine's own cursor, to compare the example with).
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"

fail() {
  printf 'installed use: %b\n' "$*" >&2
  exit 1
}

# The current check's scratch directory, removed however the script ends.
work=""
trap '[ -z "$work" ] || rm -rf "$work"' EXIT

# A user's environment: none of the build's variables, no library path.
clean_env=(env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="${HOME:-/tmp}" LANG=C.UTF-8)

check() {
  local prefix form libdir firma version out lib
  prefix="$(cd "$1" && pwd)"
  form="$2"
  [ "$form" = static ] || [ "$form" = shared ] || fail "form must be static or shared: $form"
  work="$(mktemp -d)"
  local pc
  pc="$(find "$prefix" -path '*/pkgconfig/firma.pc' | head -n 1)"
  [ -n "$pc" ] || fail "$prefix: no pkgconfig/firma.pc"
  libdir="$(dirname "$(dirname "$pc")")"
  firma="$prefix/bin/firma"

  # The version: the program's and the installed header's are those of the project.
  version="$(sed -n 's/^project(firma VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")"
  grep -qx "#define FIRMA_VERSION \"$version\"" "$prefix/include/firma/version.h" ||
    fail "include/firma/version.h does not define FIRMA_VERSION \"$version\""
  out="$("${clean_env[@]}" "$firma" --version)" || fail "firma --version failed"
  [ "$out" = "firma $version" ] || fail "firma --version printed \"$out\", not \"firma $version\""

  # The libraries: the one library libfirma and the in-memory host libfirma_memory, in the form
  # built; shared ones with the SONAME of the minor version. Nothing else, but for the SQLite
  # built in from an amalgamation (FIRMA_SQLITE_SOURCE), which a static libfirma needs beside it.
  local soversion="${version%.*}"
  local names=(firma firma_memory)
  for lib in "$libdir"/lib*; do
    case "$(basename "$lib")" in
      libfirma.* | libfirma_memory.*) ;;
      pkgconfig | cmake | firma) ;;
      libfirma_sqlite3.a)
        [ "$form" = static ] || fail "a shared installation has $lib, which libfirma carries"
        ;;
      *) fail "a library other than libfirma and libfirma_memory is installed: $lib" ;;
    esac
  done
  for name in "${names[@]}"; do
    if [ "$form" = static ]; then
      [ -f "$libdir/lib$name.a" ] || fail "not installed: $libdir/lib$name.a"
      [ ! -e "$libdir/lib$name.so" ] || fail "a static installation has lib$name.so"
    else
      lib="$libdir/lib$name.so"
      [ -f "$lib.$version" ] && [ -L "$lib" ] && [ -L "$lib.$soversion" ] ||
        fail "not installed as $lib -> $lib.$soversion -> $lib.$version"
      out="$(readelf -d "$lib.$version" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')"
      [ "$out" = "lib$name.so.$soversion" ] || fail "$lib: SONAME \"$out\""
      [ ! -e "$libdir/lib$name.a" ] || fail "a shared installation has lib$name.a"
    fi
  done
  [ -f "$prefix/share/doc/firma/LICENSE" ] || fail "not installed: share/doc/firma/LICENSE"

  # What the package gives a program: C++20 and the library, nothing it need not have.
  out="$("${clean_env[@]}" PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs firma)"
  grep -q -- '-std=c++20' <<<"$out" || fail "firma.pc does not ask for C++20: $out"
  if grep -q -- 'export-dynamic\|firma_memory' <<<"$out"; then
    fail "firma.pc gives every program more than the library: $out"
  fi
  local module="$libdir/firma/libfirma_postgres.so"
  [ -f "$module" ] || fail "not installed: $module"

  # What the program and the module load, from the prefix alone.
  for binary in "$firma" "$module"; do
    out="$("${clean_env[@]}" ldd "$binary")" || fail "ldd $binary failed"
    if grep -q 'not found' <<<"$out"; then fail "$binary: a library is not found:\n$out"; fi
    if [ "$form" = static ]; then
      if grep -q 'libfirma' <<<"$out"; then fail "$binary loads shared firma libraries:\n$out"; fi
    else
      local path
      for path in $(sed -n 's/.*libfirma[._].* => \([^ ]*\) .*/\1/p' <<<"$out"); do
        [ "$(dirname "$(realpath "$path")")" = "$libdir" ] ||
          fail "$binary loads a firma library from outside $libdir:\n$out"
      done
    fi
  done
  if [ "$form" = shared ]; then
    grep -q "libfirma.so.$soversion => " <<<"$("${clean_env[@]}" ldd "$firma")" ||
      fail "$firma does not load libfirma.so.$soversion"
    # One copy of the library in the process: the module holds no error handler of its own.
    if nm -D --defined-only -C "$module" | grep -q 'fl::Raise('; then
      fail "$module defines its own fl::Raise"
    fi
  fi

  # The program on a demo data set.
  "${clean_env[@]}" "$firma" demo "$work/data" >/dev/null || fail "firma demo failed"
  out="$("${clean_env[@]}" "$firma" select --data "$work/data")" || fail "firma select failed"
  grep -q 'Demo' <<<"$out" || fail "firma select printed no company:\n$out"
  out="$("${clean_env[@]}" "$firma" select --data "$work/data" --json)" ||
    fail "firma select --json failed"
  python3 -c 'import json, sys; sys.exit(0 if json.loads(sys.argv[1])["completed"] else 1)' \
    "$out" || fail "the selection did not complete:\n$out"

  # The store module, loaded from the installation by the installed program: a server that
  # cannot be reached is the store's own error, through the program's error handler.
  "${clean_env[@]}" "$firma" demo "$work/server" >/dev/null || fail "firma demo failed"
  printf 'sql = postgres host=127.0.0.1 port=1 dbname=firma connect_timeout=2\n' \
    >"$work/server/dataset.conf"
  local status=0
  "${clean_env[@]}" LD_DEBUG=libs "$firma" select --data "$work/server" \
    >/dev/null 2>"$work/server.err" || status=$?
  [ "$status" -ne 0 ] || fail "firma select on an unreachable server succeeded"
  grep -q "calling init: $module" "$work/server.err" ||
    fail "the installed firma did not load $module:\n$(grep -v '^ *[0-9]*:' "$work/server.err")"
  out="$(grep -v '^ *[0-9]*:' "$work/server.err")"
  grep -q '^firma: .*127.0.0.1:1/firma' <<<"$out" ||
    fail "firma did not report the unreachable server:\n$out"

  # The headers, the README's embedding example and the table example, built both ways.
  cmake -DPREFIX="$prefix" -DCXX="${CXX:-c++}" -DWORK_DIR="$work/headers" \
    -P "$source_dir/tests/install/headers_test.cmake" || fail "the header test failed"
  cmake -DPREFIX="$prefix" -DLIBDIR="${libdir#"$prefix"/}" -DFORM="$form" \
    -DSOURCE_DIR="$source_dir" -DWORK_DIR="$work/embedding" -DCXX="${CXX:-c++}" \
    "-DFLAGS=${FIRMA_EMBEDDING_FLAGS:-}" -P "$source_dir/tests/install/embedding_test.cmake" ||
    fail "the embedding test failed"
  cmake -DPREFIX="$prefix" -DLIBDIR="${libdir#"$prefix"/}" -DFORM="$form" \
    -DSOURCE_DIR="$source_dir" -DWORK_DIR="$work/table" -DCXX="${CXX:-c++}" \
    "-DFLAGS=${FIRMA_EMBEDDING_FLAGS:-}" "-DREFERENCE=${FIRMA_TABLE_REFERENCE:-}" \
    -P "$source_dir/tests/install/table_example_test.cmake" || fail "the table example failed"

  # The manual pages, as man finds them in the prefix, without a warning of the formatter. The
  # program's page and those of the commands that read data sets name the data set's files.
  local page
  for page in firma firma-select firma-demo firma-settings firma-check; do
    out="$("${clean_env[@]}" MANPAGER=cat MANWIDTH=80 man --warnings \
      --manpath="$prefix/share/man" "$page" 2>"$work/man.err")" || fail "man $page failed"
    [ ! -s "$work/man.err" ] || fail "man $page warns:\n$(cat "$work/man.err")"
    # man justifies the lines: "firma  -  company ...". The synopsis has every usage line of
    # the help.
    local usage synopsis command=()
    [ "$page" = firma ] || command=("${page#firma-}")
    usage="$("${clean_env[@]}" COLUMNS=80 "$firma" "${command[@]}" --help | sed -n '1,/^$/p' |
      grep -Ec '^(Usage:| +or:)? *firma( |$)')"
    synopsis="$(sed -n '/^SYNOPSIS/,/^[A-Z]/p' <<<"$out" | grep -Ec '^ +firma( |$)')" || true
    grep -q '^NAME' <<<"$out" && grep -Eq "^ +$page +- +[a-z]" <<<"$out" &&
      [ "$synopsis" -ge 1 ] && [ "$synopsis" = "$usage" ] ||
      fail "man $page lacks its NAME or its SYNOPSIS of $usage lines:\n$out"
    if [ "$page" != firma-demo ]; then
      grep -q '^FILES' <<<"$out" && grep -Eq '^ +ROOT/dataset\.conf$' <<<"$out" &&
        grep -q 'dataset\.conf(5)' <<<"$(sed -n '/^SEE ALSO/,$p' <<<"$out")" ||
        fail "man $page names not the data set's files or dataset.conf(5):\n$out"
    fi
  done
  # The data set's configuration, a file format: section 5.
  [ -f "$prefix/share/man/man5/dataset.conf.5" ] ||
    fail "not installed: share/man/man5/dataset.conf.5"
  out="$("${clean_env[@]}" MANPAGER=cat MANWIDTH=80 man --warnings \
    --manpath="$prefix/share/man" 5 dataset.conf 2>"$work/man.err")" || fail "man 5 dataset.conf failed"
  [ ! -s "$work/man.err" ] || fail "man 5 dataset.conf warns:\n$(cat "$work/man.err")"
  grep -Eq '^ +dataset\.conf +- +the configuration of a firma data set' <<<"$out" &&
    grep -q '^KEYS' <<<"$out" && grep -Eq '^ +sql_tables = ' <<<"$out" &&
    grep -q '^FILES' <<<"$out" && grep -q "^firma $version " <<<"$out" ||
    fail "man 5 dataset.conf lacks its NAME, KEYS, FILES or version:\n$out"

  # The bash completion, as bash-completion finds it by the command's name.
  local completion="$prefix/share/bash-completion/completions/firma"
  [ -f "$completion" ] || fail "the bash completion is not installed: $completion"
  out="$("${clean_env[@]}" bash -c 'source "$1"; COMP_WORDS=(firma sel); COMP_CWORD=1; _firma
    printf "%s\n" "${COMPREPLY[@]}"' bash "$completion")"
  [ "$out" = select ] || fail "the installed completion offers \"$out\" for firma sel"
  rm -rf "$work"
  work=""
  echo "installed use ($form): $prefix passed"
}

all() {
  local top form shared build staging prefix
  mkdir -p "$1"
  top="$(cd "$1" && pwd)"
  for form in static shared; do
    shared=OFF
    [ "$form" = shared ] && shared=ON
    build="$top/build-$form"
    staging="$top/installed-$form"
    prefix="$top/moved-$form"
    cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS="$shared" \
      -DFIRMA_BUILD_TESTS=OFF -DFIRMA_BUILD_BENCH=OFF >/dev/null
    cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
    rm -rf "$staging" "$prefix"
    cmake --install "$build" --prefix "$staging" >/dev/null
    mv "$staging" "$prefix"
    check "$prefix" "$form"
    if [ "$form" = shared ] && [ -n "${FIRMA_TEST_POSTGRES:-}" ]; then
      cmake -DBUILD_DIR="$build" -DWORK_DIR="$top/postgres-$form" -DLIBDIR=lib \
        -DPSQL="$(command -v psql)" -P "$source_dir/tests/postgres/installed_test.cmake" ||
        fail "the shared installation did not run on the server"
    fi
  done
}

case "${1:-}" in
  all) all "$2" ;;
  check) check "$2" "$3" ;;
  *) fail "usage: installed_use.sh all WORK_DIR | check PREFIX static|shared" ;;
esac
