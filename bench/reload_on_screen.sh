#!/usr/bin/env bash
# A save as a person sees it: from a shader file saved with a visible change to the first screen capture that
# shows it, for waterTexture.frag, texture.frag and particle.comp, in the interactive window. Alternates the
# programs given, one round each, each run from a scratch copy of its project (the edits go there).
# Usage (under a display): reload_on_screen.sh IMAGESTATS ROUNDS OUT_DIR NAME=ROOT [NAME=ROOT ...]
set -uo pipefail
stats="$1"; rounds="$2"; out="$3"; shift 3
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
capture() { xwd -root -silent | xwdtopnm 2> /dev/null > "$1"; }
magenta() { "$stats" share "$1" 255 0 255 2; }
particles() { "$stats" share "$1" 225 235 235 30; }

# Seconds from the save to the first capture where `metric` passes `threshold`; "timeout" after 30 s.
time_until() {
  local metric="$1" threshold="$2" saved="$3" capture_file="$4"
  while [ $(( $(now_ms) - saved )) -lt 30000 ]; do
    capture "$capture_file"
    if awk -v s="$($metric "$capture_file")" -v t="$threshold" 'BEGIN { exit !(s > t) }'; then
      echo $(( $(now_ms) - saved ))
      return
    fi
  done
  echo timeout
}

measure() {
  local name="$1" root="$2" round="$3"
  local copy
  copy=$(mktemp -d /tmp/mossglen-screen.XXXXXX)
  cp -r "$root/assets" "$root/CMakeLists.txt" "$copy/"
  mkdir "$copy/build" "$copy/cache"
  cp "$root/build/mossglen" "$copy/build/"
  (cd "$copy" && XDG_CACHE_HOME="$copy/cache" exec build/mossglen > "$copy/log" 2>&1) &
  local pid=$!
  for _ in $(seq 1 120); do grep -q "water_normal" "$copy/log" && break; sleep 0.5; done
  sleep 8
  local shaders="$copy/assets/shaders"
  for file in waterTexture.frag texture.frag particle.comp; do
    cp "$shaders/$file" "$copy/original"
    local metric=magenta threshold=0.05
    if [ "$file" = particle.comp ]; then
      capture "$copy/before.ppm"
      metric=particles
      threshold=$(awk -v s="$(particles "$copy/before.ppm")" 'BEGIN { print s + 2 }')
      local saved
      saved=$(now_ms)
      cp "$root/tests/data/fitting-shaders/particles-before-the-camera.particle.comp" "$shaders/$file"
    else
      sed 's/^void main() {/void main() { outColor = vec4(1.0, 0.0, 1.0, 1.0); return;/' "$copy/original" \
        > "$copy/edited"
      saved=$(now_ms)
      cp "$copy/edited" "$shaders/$file"
    fi
    echo "$name $file $(time_until "$metric" "$threshold" "$saved" "$copy/capture.ppm")" >> "$out/times"
    cp "$copy/original" "$shaders/$file"
    sleep 4
  done
  kill "$pid" 2> /dev/null
  wait "$pid" 2> /dev/null
  rm -rf "$copy"
}

for round in $(seq 1 "$rounds"); do
  for program in "$@"; do
    measure "${program%%=*}" "${program#*=}" "$round"
  done
  echo "round $round:" $(tail -n $(( 3 * $# )) "$out/times" | awk '{ print $1 "/" $2 "=" $3 }') >&2
done
