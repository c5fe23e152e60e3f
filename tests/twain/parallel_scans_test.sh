#!/usr/bin/env bash
# Many unattended scans, two processes at once, each scan a whole session that
# starts SANE, runs the test backend's reader and ends SANE again: neither
# process may hang (each gets a generous limit) or fail.
#   parallel_scans_test.sh IMGTOOL [SCANS]
set -uo pipefail
imgtool=$1
scans=${2:-300}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work XDG_RUNTIME_DIR=$work QT_QPA_PLATFORM=offscreen
export PAGORA_SCAN_AUTO="device=test;paper=A4;mode=Color;resolution=75"
status=0
pids=()
for p in 1 2; do
  timeout -s KILL 120 "$imgtool" acquire --repeat "$scans" >"$work/out$p" 2>"$work/err$p" &
  pids+=($!)
done
passed=0 failed=0
for p in 1 2; do
  wait "${pids[$((p - 1))]}"
  code=$?
  if [ "$code" -eq 0 ] && grep -q '"Width"' "$work/out$p"; then
    passed=$((passed + 1))
  else
    echo "FAIL: process $p ended with $code ($([ "$code" -eq 137 ] && echo 'hung, killed after 120 s'))"
    tail -n 5 "$work/err$p"
    failed=$((failed + 1))
    status=1
  fi
done
echo "$passed passed, $failed failed"
exit $status
