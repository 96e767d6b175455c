# What scripts/windows-deps and scripts/libcxx-deps share, sourced by both:
# the cache outside the clone, Debian's source packages fetched through
# private deb-src lists, a prefix built in a temporary folder and renamed to
# its keyed name when complete, and the libraries both build the same way.
#
# The sourcing script sets first:
#   me         its name in messages
#   name       the prefix's name: $cache/<name>-<key>
#   script     its own path (it goes into the key with this file)
#   sources    the Debian source packages it builds (an array)
#   jobs       how many compilers a build runs at once
#   key_extra  a function printing what else goes into the key (the
#              compilers' versions, installed packages built from)
# and then calls deps_begin "$@", which ends the script printing the prefix's
# path when it is cached already, and otherwise sets $prefix, $work and $log.
# A build ends with deps_end, which prints the path.

cache=${QUOTEWALL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quotewall}
common="$(readlink -f "${BASH_SOURCE[0]}")"

say() { echo "$me: $*" >&2; }
die() {
  say "$*"
  exit 1
}

installed_version() { # binary package -> the version of its source
  dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null ||
    die "$1 is not installed (scripts/setup installs it)"
}

# The private deb-src lists, made from the system's sources with private
# lists and cache. They are read again when a week old (or when
# QUOTEWALL_DEPS_REFRESH=1), so a cached run needs no network. One lock
# guards them and the downloads for every script that reads them.
apt_dir="$cache/deb-src"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/deb-src.sources" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Dir::State::status=/dev/null
  -o APT::Sandbox::User="$(id -un)" -o Debug::NoLocking=1)
private_lists() {
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$apt_dir/deb-src.sources.new"
  if [ "${QUOTEWALL_DEPS_REFRESH:-}" = 1 ] || ! cmp -s "$apt_dir/deb-src.sources.new" "$apt_dir/deb-src.sources" ||
    [ -z "$(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*' -mtime -7 -print -quit)" ]; then
    mv "$apt_dir/deb-src.sources.new" "$apt_dir/deb-src.sources"
    say "reading the deb-src lists"
    apt-get -q "${apt_opts[@]}" update >&2
  fi
  rm -f "$apt_dir/deb-src.sources.new"
}

# The newest version of each source package whose files the archive serves
# (a mirror may list a version it does not hold; such versions are noted in
# deb-src/sources/unserved and not asked for again). One already downloaded
# is taken as it is, so a cached run does not go to the network.
downloads="$apt_dir/sources"
declare -A version
resolve() {
  local src v uri served
  mkdir -p "$downloads"
  touch "$downloads/unserved"
  for src in "${sources[@]}"; do
    version[$src]=
    for v in $(apt-cache "${apt_opts[@]}" showsrc --only-source "$src" 2>/dev/null | sed -n 's/^Version: //p' |
      sort -ruV); do
      grep -qxF "$src $v" "$downloads/unserved" && continue
      if [ -f "$downloads/${src}_${v#*:}.dsc" ]; then
        version[$src]=$v
        break
      fi
      uri=$(apt-get -q "${apt_opts[@]}" --print-uris source "$src=$v" 2>/dev/null | grep "\.dsc' " |
        cut -d"'" -f2) || continue
      served=0
      curl -fsIL -o /dev/null --max-time 20 "$uri" || served=$?
      if [ $served = 0 ]; then
        version[$src]=$v
        break
      fi
      # 22: the server answered with an error; anything else is the network's.
      if [ $served = 22 ]; then
        say "$src $v: the archive does not serve it; the next older version is taken"
        echo "$src $v" >>"$downloads/unserved"
      fi
    done
    [ -n "${version[$src]}" ] || die "no source package $src in the deb-src lists"
  done
}

dsc_of() { echo "$downloads/${1}_${version[$1]#*:}.dsc"; }

fetch_all() { # every source package's files into the downloads
  local src
  for src in "${sources[@]}"; do
    if [ ! -f "$(dsc_of "$src")" ]; then
      (cd "$downloads" && apt-get -q "${apt_opts[@]}" source --download-only "$src=${version[$src]}" >&2)
    fi
  done
}

key_text() {
  local src
  for src in "${sources[@]}"; do
    echo "$src ${version[$src]}"
  done
  key_extra
  cat "$script" "$common" | sha256sum
}

deps_begin() {
  mkdir -p "$cache"
  exec 9>"$cache/$name.lock"
  if ! flock -n 9; then
    say "waiting for another run (lock $cache/$name.lock)"
    flock 9
  fi
  exec 8>"$cache/deb-src.lock"
  flock 8
  private_lists
  resolve
  key=$(key_text | sha256sum | cut -c1-16)
  if [ "${1:-}" = --key ]; then
    echo "$key"
    exit 0
  fi
  if [ "${1:-}" = --fetch ]; then
    fetch_all
    exit 0
  fi
  target="$cache/$name-$key"
  if [ -f "$target/.complete" ]; then
    echo "$target"
    exit 0
  fi
  fetch_all
  flock -u 8

  work=$(mktemp -d "$cache/$name-$key.tmp.XXXXXX")
  log="$cache/$name-deps.log"
  : >"$log"
  trap deps_finish EXIT
  prefix="$work/prefix"
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/share/licenses" "$work/src" "$work/logs"
  say "building $name-$key in $cache (-j$jobs)"
  TIMEFORMAT="%R s wall, %U s user, %S s system"
  total_start=$SECONDS
}

deps_finish() {
  local status=$?
  rm -rf "$work"
  if [ $status -ne 0 ]; then
    tail -n 40 "$log" >&2
    say "failed (exit $status); the whole log is $log"
  fi
}

# build SRC: the source package unpacked (its licence kept) and built by
# build_<SRC> VERSION inside it (the upstream version); for a name that is no
# source package (googletest), build_<SRC> alone, in an empty folder. Its
# output goes to a log of its own, added to the whole log when it ends, so
# that builds may run side by side.
build() {
  local src=$1 tree="$work/src/$1" out="$work/logs/$1" v=${version[$1]:-}
  if [ -n "$v" ]; then
    dpkg-source --no-check -x "$(dsc_of "$src")" "$tree" >"$out" 2>&1
    mkdir -p "$prefix/share/licenses/$src"
    cp "$tree/debian/copyright" "$prefix/share/licenses/$src/copyright"
    say "$src $v"
  else
    mkdir -p "$tree"
    say "$src"
  fi
  { time { (cd "$tree" && "build_$src" "${v%%-*}") >>"$out" 2>&1; }; } 2>"$out.cost"
  cat "$out" >>"$log"
  touch "$out.ok"
  rm -rf "$tree"
  say "$src: $(cat "$out.cost")"
}

# lanes "A B C" "D E": the builds of each quoted list in order, the lists side
# by side (a build waits only for those before it in its list). When one
# fails, the others are waited for and its log's end is shown.
lanes() {
  local lane src pids=() status=0 pid out
  for lane in "$@"; do
    (for src in $lane; do build "$src"; done) &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || status=$?
  done
  [ $status = 0 ] && return
  for out in "$work"/logs/*; do
    case $out in *.ok | *.cost) continue ;; esac
    [ -f "$out.ok" ] && continue
    cat "$out" >>"$log"
    say "${out##*/} failed"
  done
  die "a build failed (exit $status)"
}

# simdjson, compiled from its single-header distribution with $cxx.
build_simdjson() {
  nice $cxx $cxx_flags -O2 -std=c++17 -c singleheader/simdjson.cpp -o simdjson.o
  $ar rcs "$prefix/lib/libsimdjson.a" simdjson.o
  cp singleheader/simdjson.h "$prefix/include/"
  mkdir -p "$prefix/lib/cmake/simdjson"
  cat >"$prefix/lib/cmake/simdjson/simdjson-config.cmake" <<'EOF'
# simdjson, compiled from its single-header distribution (scripts/deps-common.bash).
if(NOT TARGET simdjson::simdjson)
  get_filename_component(_simdjson_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
  add_library(simdjson::simdjson STATIC IMPORTED)
  set_target_properties(simdjson::simdjson PROPERTIES
    IMPORTED_LOCATION "${_simdjson_prefix}/lib/libsimdjson.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_simdjson_prefix}/include")
  unset(_simdjson_prefix)
endif()
EOF
}

# googletest from Debian's sources in /usr/src/googletest (for the tests
# only; never part of a program): gtest and gtest_main, which is all the
# tests link. cmake_args: how to compile for the target.
build_googletest() {
  cmake -S /usr/src/googletest -B . -G Ninja -DCMAKE_BUILD_TYPE=Release "${cmake_args[@]}" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_GMOCK=OFF -DBUILD_SHARED_LIBS=OFF
  nice cmake --build . -j "$jobs"
  cmake --install .
}

# pkg-config and CMake files that name the temporary prefix are made relative
# to where they lie, so that the prefix can be renamed; libtool's archives go.
relocate() {
  local pc
  for pc in "$prefix"/lib/pkgconfig/*.pc; do
    [ -f "$pc" ] || continue
    sed -i -e "s|^prefix=.*|prefix=\${pcfiledir}/../..|" -e "s|$prefix|\${prefix}|g" "$pc"
  done
  find "$prefix" -name '*.la' -delete
  if grep -rIl --exclude-dir=include "$prefix" "$prefix" >/dev/null 2>&1; then
    grep -rIl --exclude-dir=include "$prefix" "$prefix" >&2
    die "files above still name the temporary prefix"
  fi
}

deps_end() {
  relocate
  mv "$prefix" "$target"
  key_text >"$target/.key"
  touch "$target/.complete"
  say "done in $((SECONDS - total_start)) s: $(du -sh "$target" | cut -f1) in $target"
  echo "$target"
}
