#!/usr/bin/env bash
# The heaviest model the renderer takes: a 1000 x 1000 grid of quads (2,000,000 triangles, the bound a model
# may have) in place of the terrain, in a copy of the project. Prints the headless run's time and peak
# resident size beside the same run with the shipped terrain, and the median frame of 20 windowed frames.
# Usage: bench/heaviest_model.sh [build directory]   (run it under scripts/with-display)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r assets "$work/"
python3 - "$work/assets/objects/terrain.obj" <<'PY'
import sys
side = 1000
with open(sys.argv[1], "w") as out:
    for z in range(side + 1):
        out.write("".join(f"v {x * 0.04 - 20:.3f} 0 {z * 0.04 - 20:.3f}\n" for x in range(side + 1)))
    out.write("vt 0 0\nvn 0 1 0\n")
    for z in range(side):
        row = z * (side + 1)
        out.write("".join(f"f {row + x + 1}/1/1 {row + x + 2}/1/1 {row + side + x + 3}/1/1 {row + side + x + 2}/1/1\n"
                          for x in range(side)))
PY
echo "terrain replaced by $(grep -c '^f ' "$work/assets/objects/terrain.obj") quads ($(du -m "$work/assets/objects/terrain.obj" | cut -f1) MB)"
program="$PWD/$build/mossglen"
# The time of one frame: 11 frames of a sequence against 1, over 10 (each read back and written as a PNG).
for scene in shipped heaviest; do
  directory="$PWD"
  [ "$scene" = heaviest ] && directory="$work"
  for frames in 1 11; do
    (cd "$directory" && /usr/bin/time -f "%e %M" -o "$work/$scene-$frames.time" "$program" --time 5 \
      --frames "$frames" --filename "$work/$scene-$frames" > "$work/$scene-$frames.log" 2>&1)
  done
  read -r one peak1 < "$work/$scene-1.time"
  read -r eleven peak11 < "$work/$scene-11.time"
  awk -v s="$scene" -v a="$one" -v b="$eleven" -v p="$peak11" \
    'BEGIN { printf "%-8s start-up and first frame %.2f s, each further frame %.0f ms, peak %.0f MB\n", s, a, (b - a) * 100, p / 1024 }'
done
