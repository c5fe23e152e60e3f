#!/usr/bin/env bash
# Passes only when ThreadSanitizer reports the planted race, names the
# function that races, and the program fails for it.
set -u
out=$("$1" 2>&1)
status=$?
printf '%s\n' "$out"
if [ "$status" -eq 0 ]; then
  echo "The planted race ran to the end: ThreadSanitizer did not stop it." >&2
  exit 1
fi
if ! grep -q "WARNING: ThreadSanitizer: data race" <<<"$out" || ! grep -q "CountWithoutLock" <<<"$out"; then
  echo "The program failed, but not with a report of the planted race." >&2
  exit 1
fi
echo "ThreadSanitizer reported the planted race and the program failed ($status)."
