#!/usr/bin/env bash
# Builds the Windows (i686-w64-mingw32) third-party libraries from source into a prefix
# that the win32 preset searches: pugixml, expat and SQLite from Debian's source packages,
# GoogleTest from the sources Debian ships in /usr/src/googletest.  SQLite's single-file
# source is generated from its source tree natively (tclsh), then cross-compiled.  Static libraries only,
# so the DLL and the test programs need no third-party DLL next to them.
#
# The source packages are fetched with a private apt configuration kept under the cache
# folder (its own deb-src list, package lists and cache): the machine's apt configuration
# is read for its keyrings only, never changed.
#
# usage: build-deps.sh CACHE_DIR TOOLCHAIN_FILE
set -euo pipefail

cache=$(realpath -m "$1")
toolchain=$(realpath "$2")
prefix="$cache/prefix"
stamp="$prefix/.complete-v2"
[ -f "$stamp" ] && exit 0

apt_dir="$cache/apt"
src_dir="$cache/src"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d" \
         "$src_dir"
# The same mirror and suite as the machine's binary packages, for the source packages.
mirror=$(grep -rhE '^(URIs:|deb )' /etc/apt/sources.list /etc/apt/sources.list.d 2>/dev/null \
           | grep -oE 'https?://[^ ]*/debian/?( |$)' | grep -v security | head -n1 | tr -d ' ' || true)
mirror=${mirror:-http://deb.debian.org/debian}
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
{
  echo "deb-src [signed-by=$keyring] $mirror $codename main"
  echo "deb-src [signed-by=$keyring] $mirror $codename-updates main"
} > "$apt_dir/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
          -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists"
          -o "Dir::Cache=$apt_dir/cache"
          -o "APT::Sandbox::User=root")
echo "== fetching the source packages of pugixml, expat and sqlite3 (private apt configuration)"
apt-get -qq "${apt_opts[@]}" update
(cd "$src_dir" && rm -rf pugixml-* expat-* sqlite3-* &&
  apt-get -qq "${apt_opts[@]}" source pugixml expat sqlite3 >/dev/null)

configure_build_install() {  # SOURCE_DIR BUILD_NAME CMAKE_ARGS...
  local source=$1 name=$2
  shift 2
  cmake -S "$source" -B "$cache/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$cache/build/$name" >/dev/null
  cmake --install "$cache/build/$name" >/dev/null
}

echo "== building pugixml, expat, SQLite and GoogleTest for i686-w64-mingw32"
pugixml_src=$(find "$src_dir" -maxdepth 1 -type d -name 'pugixml-*' | head -n1)
expat_src=$(find "$src_dir" -maxdepth 1 -type d -name 'expat-*' | head -n1)
[ -f "$expat_src/CMakeLists.txt" ] || expat_src="$expat_src/expat"
# Debian's security patches test "XML_DTD == 1", which the autotools configuration
# defines; expat's CMake configuration defines the macro empty.  Give it the value 1.
sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$expat_src/expat_config.h.cmake"
configure_build_install "$pugixml_src" pugixml -DPUGIXML_BUILD_TESTS=OFF
configure_build_install "$expat_src" expat -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
  -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF \
  -DEXPAT_BUILD_FUZZERS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF
# SQLite: sqlite3.c generated in a native build folder, compiled as a static library with
# the options the journal relies on (threads, no extension loading).
sqlite_src=$(find "$src_dir" -maxdepth 1 -type d -name 'sqlite3-*' | head -n1)
sqlite_gen="$cache/build/sqlite-amalgamation"
rm -rf "$sqlite_gen" && mkdir -p "$sqlite_gen"
(cd "$sqlite_gen" && "$sqlite_src/configure" --disable-tcl >/dev/null && make -s sqlite3.c >/dev/null)
mingw_cc=$(command -v i686-w64-mingw32-gcc-posix || command -v i686-w64-mingw32-gcc)
"$mingw_cc" -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0 \
  -c "$sqlite_gen/sqlite3.c" -o "$sqlite_gen/sqlite3.o"
mkdir -p "$prefix/lib" "$prefix/include"
rm -f "$prefix/lib/libsqlite3.a"
i686-w64-mingw32-ar rcs "$prefix/lib/libsqlite3.a" "$sqlite_gen/sqlite3.o"
cp "$sqlite_gen/sqlite3.h" "$prefix/include/"
configure_build_install /usr/src/googletest googletest -Dgtest_disable_pthreads=OFF \
  -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
touch "$stamp"
