#!/bin/sh
# run_fuzzer.sh FUZZER SEEDS DICT SECONDS: fuzzes for SECONDS from a copy of
# the seed corpus; fails on any crash, leak, timeout or memory blow-up.
set -eu
fuzzer=$1 seeds=$2 dict=$3 seconds=${VESSEL_FUZZ_SECONDS:-$4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
cp "$seeds"/* "$work/corpus/"
cd "$work"
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=65536 -print_final_stats=1 -dict="$dict" corpus 2>fuzz.log || {
  tail -n 60 fuzz.log
  exit 1
}
grep -E '^stat::number_of_executed_units|^Done ' fuzz.log
