#!/usr/bin/env bash
# Checks the websites under the folder given as the first argument from a
# copy moved elsewhere: every link and asset of every page must be a path
# relative to the page that leads to a file of the copy (no file:// URL, no
# absolute path), and every page must load in headless Chromium, where it is
# installed, without its scripts reporting an error (a missing script shows
# up so, since pkgdown's scripts need one another). Screenshots of each
# package's home and reference pages, and of the vignette, go to
# <folder>/screenshots/.
set -euo pipefail
site=$1
moved=$(mktemp -d)
profile=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$moved" "$profile" "$log"' EXIT

# The sites without the folders that are not part of them.
find "$site" -mindepth 1 -maxdepth 1 -type d ! -name '.*' ! -name screenshots \
  -exec cp -R {} "$moved/" \;

# Every href and src of every page, as written; a link to a folder leads to
# its index.html.
broken=0
links=0
while IFS= read -r page; do
  dir=$(dirname "$page")
  while IFS= read -r target; do
    case $target in
    http://* | https://* | mailto:* | data:* | javascript:* | '#'* | '') continue ;;
    esac
    links=$((links + 1))
    path=${target%%[?#]*}
    if [[ $target == file:* || $target == /* ]]; then
      echo "check-site: ${page#"$moved"/}: $target is not relative"
      broken=1
    elif [ -n "$path" ] && [ ! -f "$dir/$path" ] && [ ! -f "$dir/$path/index.html" ]; then
      echo "check-site: ${page#"$moved"/}: $target leads nowhere"
      broken=1
    fi
  done < <(grep -o -E '(href|src)="[^"]*"' "$page" | sed -E 's/^[a-z]+="(.*)"$/\1/')
done < <(find "$moved" -name '*.html' | sort)
if [ "$broken" != 0 ]; then exit 1; fi
echo "check-site: $links links and assets of a moved copy lead to its files"

browser=$(command -v chromium || true)
if [ -z "$browser" ]; then
  echo "check-site: Chromium is not installed (Debian: chromium); pages not loaded"
  exit 0
fi
flags=(--headless --disable-gpu --disable-quic --no-first-run
  --disable-background-networking --disable-component-update --disable-sync
  --user-data-dir="$profile" --enable-logging=stderr --log-level=0
  --window-size=1280,900)
# Chromium's sandbox does not run as root.
if [ "$(id -u)" = 0 ]; then flags+=(--no-sandbox); fi

mkdir -p "$site/screenshots"
failed=0
count=0
while IFS= read -r page; do
  rel=${page#"$moved"/}
  shot=
  if [[ $rel == */reference/index.html || $rel == */articles/Vortani.html ||
    ($rel == */index.html && $rel != */*/*) ]]; then
    shot="$site/screenshots/$(echo "${rel%.html}" | tr / -).png"
  fi
  if [ -z "$shot" ]; then
    "$browser" "${flags[@]}" --dump-dom "file://$page" >/dev/null 2>"$log" || true
  else
    "$browser" "${flags[@]}" --screenshot="$shot" "file://$page" 2>"$log" || true
  fi
  count=$((count + 1))
  if grep -q 'CONSOLE.*\(Uncaught\|exception\|Failed to load\)' "$log"; then
    echo "check-site: $rel:"
    grep 'CONSOLE' "$log" | head -3
    failed=1
  fi
done < <(find "$moved" -name '*.html' | sort)

if [ "$failed" != 0 ]; then exit 1; fi
echo "check-site: $count pages loaded in Chromium without a script error;" \
  "screenshots in $site/screenshots"
