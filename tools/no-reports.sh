#!/usr/bin/env bash
# Runs a command and fails when it fails or when a sanitizer reported anything
# on its output, also from a process that it started and that went on.
set -uo pipefail
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
if grep -qE 'runtime error:|ERROR: AddressSanitizer|SUMMARY: (Address|UndefinedBehavior)Sanitizer' "$log"; then
  echo "A sanitizer reported an error."
  exit 1
fi
exit "$status"
