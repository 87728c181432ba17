#!/usr/bin/env bash
# Builds R's current release from Debian's source package of r-base (the
# newest suite) into a cache directory, once: a later run on the same machine
# finds it there and only prints its path. Prints the path of the R binary.
#
#   tools/build-current-r.sh [CACHE_DIR]
#
# The deb-src list is private to this script and derived from the machine's
# own apt sources, so it names no host of its own.
set -euo pipefail

cache=${1:-${VORTANI_R_CACHE:-/var/cache/vortani-r}}
mkdir -p "$cache"
# One build at a time per cache: a second run waits, then finds the first's.
if command -v flock >/dev/null; then
  exec 9>"$cache/.lock"
  flock 9
fi
if [ -x "$cache/current/bin/R" ]; then
  echo "$cache/current/bin/R"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/etc"

# The first Debian archive the machine's sources name (deb822 or one-line).
uri=$(
  { cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
      awk '/^URIs:/ { print $2 }'
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) { print $i; break } }'
  } | grep -v -e security -e '/updates' | grep '/debian/\?$' | head -n 1
) || true
[ -n "$uri" ] || { echo "no Debian archive in the apt sources" >&2; exit 1; }
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

# Only the upstream tarball is needed (apt checks it against the signed
# index). The newest suite first; a mirror may lag behind its own index, so each
# version the index offers is tried, newest first, then the next suite.
fetched=
for suite in unstable testing; do
  printf 'deb-src [signed-by=%s] %s %s main\n' "$keyring" "$uri" "$suite" \
    >"$work/etc/sources.list"
  apt_opts=(
    -o "Dir::Etc::SourceList=$work/etc/sources.list"
    -o "Dir::Etc::SourceParts=-"
    -o "Dir::State::Lists=$work/lists"
    -o "APT::Get::List-Cleanup=0"
  )
  apt-get "${apt_opts[@]}" update -qq >&2 || continue
  versions=$(apt-cache "${apt_opts[@]}" showsrc r-base |
    awk '/^Version:/ { print $2 }' | sort -rV)
  for v in $versions; do
    if (cd "$work" && apt-get "${apt_opts[@]}" source --download-only --tar-only -qq \
      "r-base=$v" >&2); then
      fetched=$v
      break 2
    fi
    rm -f "$work"/r-base_*
  done
done
[ -n "$fetched" ] || { echo "could not fetch r-base's source" >&2; exit 1; }

tarball=$(ls "$work"/r-base_*.orig.tar.* | head -n 1)
version=$(basename "$tarball" | sed 's/^r-base_\(.*\)\.orig\.tar\..*/\1/')
mkdir -p "$work/src"
tar -xf "$tarball" -C "$work/src" --strip-components=1

# What configure needs beyond the headers R's own packages need: libcurl.
if ! dpkg -s libcurl4-openssl-dev >/dev/null 2>&1; then
  apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libcurl4-openssl-dev >&2
fi

prefix="$cache/R-$version"
(
  cd "$work/src" &&
    ./configure --prefix="$prefix" --without-x --with-readline=no \
      --disable-java --without-recommended-packages \
      --enable-R-shlib=no --enable-memory-profiling=no &&
    make -j"$(nproc)" &&
    make install &&
    # Writing R Extensions of this release, for reading.
    mkdir -p "$prefix/doc-src" &&
    cp doc/manual/R-exts.texi "$prefix/doc-src/"
) >"$cache/build-$version.log" 2>&1 || {
  tail -n 40 "$cache/build-$version.log" >&2
  exit 1
}
ln -sfn "R-$version" "$cache/current"
echo "$cache/current/bin/R"
