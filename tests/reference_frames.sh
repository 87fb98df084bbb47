#!/usr/bin/env bash
# Renders the headless frame at a chosen moment (--time) from the default and the back camera on a 960x540 screen
# and compares each with its reference in tests/data/reference-frames. A frame passes when at most
# REFERENCE_TOLERANCE percent of its pixels differ from the reference by more than 2 levels in some channel.
# The frames and their difference pictures are left in the output directory.
# Usage: reference_frames.sh <mossglen> <imagestats> <output directory> [--refresh]
# (--refresh rewrites the references from this build instead: for a picture changed on purpose).
set -u
program="$1"
stats="$2"
out="$3"
refresh="${4:-}"
moment=7.5
references=tests/data/reference-frames
tolerance=0.5
mkdir -p "$out"
failures=0
for view in default back; do
  arguments=()
  if [ "$view" = back ]; then arguments=(--init_camera tests/data/camera_back.ini); fi
  if ! MOSSGLEN_SCREEN=960x540 timeout -s KILL 300 scripts/with-display "$program" \
      --run_headless --time "$moment" --filename "$out/$view" "${arguments[@]}" > "$out/$view.log" 2>&1; then
    echo "FAILED: the $view frame was not rendered"; tail -5 "$out/$view.log"; failures=$((failures + 1))
    continue
  fi
  if [ "$refresh" = --refresh ]; then
    "$stats" png "$out/$view.ppm" "$references/$view.png" && echo "refreshed $references/$view.png"
    continue
  fi
  share=$("$stats" diff "$out/$view.ppm" "$references/$view.png")
  "$stats" difference "$out/$view.ppm" "$references/$view.png" "$out/$view-difference.png"
  if awk -v s="$share" -v t="$tolerance" 'BEGIN { exit !(s <= t) }'; then
    echo "the $view frame matches its reference: $share % of pixels differ"
  else
    echo "FAILED: $share % of the $view frame's pixels differ from $references/$view.png (at most $tolerance %);" \
      "see $out/$view.ppm and $out/$view-difference.png"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
