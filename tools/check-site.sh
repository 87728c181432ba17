#!/usr/bin/env bash
# Loads every page of the websites under the folder given as the first
# argument in headless Chromium and fails if a page's scripts report an error
# (a missing script shows up so, since pkgdown's scripts need one another).
# Screenshots of each package's home and reference pages, and of the
# vignette, go to <folder>/screenshots/.
set -euo pipefail
site=$1
browser=$(command -v chromium || true)
if [ -z "$browser" ]; then
  echo "check-site: Chromium is not installed (Debian: chromium); pages not loaded"
  exit 0
fi

profile=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$profile" "$log"' EXIT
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
  rel=${page#"$site"/}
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
done < <(find "$site" -path "$site/.cache" -prune -o -name '*.html' -print | sort)

if [ "$failed" != 0 ]; then exit 1; fi
echo "check-site: $count pages loaded in Chromium without a script error;" \
  "screenshots in $site/screenshots"
