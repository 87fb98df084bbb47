#!/usr/bin/env bash
# Runs the real program under the test display and checks what it writes and prints.
set -u
program="$1"
failures=0
passes=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check() { # description, condition...
  local description="$1"; shift
  if "$@"; then passes=$((passes + 1)); else echo "FAILED: $description"; failures=$((failures + 1)); fi
}
no_validation() { ! grep -q "messageIdNumber\[" "$1"; }
ppm_header_ok() { [ "$(head -c 17 "$1")" = "$(printf 'P6\n1920\n1080\n255\n')" ] && [ "$(stat -c %s "$1")" -eq $((17 + 1920 * 1080 * 3)) ]; }
# The corner pixel shows the sky, the clear colour as the sRGB swapchain stores it.
corner_is_clear_colour() { [ "$(tail -c +18 "$1" | head -c 3 | od -An -tu1 | tr -s ' ')" = " 105 170 164" ]; }

"$program" --run_headless > "$work/run.log" 2>&1
check "headless run exits 0" [ $? -eq 0 ]
check "headless run writes screenshot.ppm" ppm_header_ok screenshot.ppm
check "no validation message" no_validation "$work/run.log"
check "banner first" bash -c "head -1 '$work/run.log' | grep -q '^LOG:     :::::: Mossglen :::::: (in Lifecycle.cpp at line #'"
check "four bring-up CHECK lines" [ "$(grep -c 'CHECK:   Vulkan operation returned status code: VK_SUCCESS (in VulkanSetup.cpp' "$work/run.log")" -eq 4 ]
check "nine shader paths in order" bash -c "grep -E '^assets/shaders/' '$work/run.log' | tr '\n' ' ' | grep -q 'texture.vert assets/shaders/waterTexture.vert assets/shaders/water.tesc assets/shaders/water.tese assets/shaders/texture.frag assets/shaders/waterTexture.frag assets/shaders/particle.comp assets/shaders/textureParticle.vert assets/shaders/textureParticle.frag'"
check "sky corner has the clear colour" corner_is_clear_colour screenshot.ppm
cp screenshot.ppm "$work/default.ppm"

"$program" --run_headless --filename "$work/named" > "$work/named.log" 2>&1
check "--filename run exits 0" [ $? -eq 0 ]
check "--filename names the file" ppm_header_ok "$work/named.ppm"
check "two runs at different times differ (water and particles move)" bash -c "! cmp -s '$work/default.ppm' '$work/named.ppm'"

for flag in normals texcoords; do
  "$program" --run_headless --filename "$work/$flag" --init_renderer "tests/data/renderer_$flag.ini" > "$work/$flag.log" 2>&1
  check "$flag run exits 0" [ $? -eq 0 ]
  check "$flag picture differs clearly" bash -c "[ \$(cmp -l '$work/default.ppm' '$work/$flag.ppm' | wc -l) -gt 500000 ]"
  check "$flag run has no validation message" no_validation "$work/$flag.log"
done

"$program" --run_headless --filename "$work/nodepth" --init_renderer tests/data/renderer_nodepth.ini > "$work/nodepth.log" 2>&1
check "depthtest=false run exits 0" [ $? -eq 0 ]
check "depthtest=false run has no validation message" no_validation "$work/nodepth.log"
check "depthtest=false picture written" ppm_header_ok "$work/nodepth.ppm"

VK_LAYER_ENABLES=VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT \
  "$program" --run_headless --filename "$work/sync" > "$work/sync.log" 2>&1
check "headless run with synchronization validation exits 0" [ $? -eq 0 ]
check "no synchronization hazard" no_validation "$work/sync.log"

"$program" --run_headless --filename /no/such/dir/shot > "$work/unwritable.log" 2>&1
check "unwritable screenshot exits 1" [ $? -eq 1 ]
check "unwritable screenshot is reported" grep -q "ERROR:   Unable to write screenshot file \[/no/such/dir/shot.ppm\]" "$work/unwritable.log"

"$program" --run_headless --filename "$work/abs" --init_camera "$PWD/assets/settings/camera_front.ini" > "$work/ambiguous.log" 2>&1
check "an absolute settings path is ambiguous and exits 1" [ $? -eq 1 ]
check "ambiguity report" grep -q "ERROR:   Remove all duplicates to fix this!" "$work/ambiguous.log"

# Interactive, with synchronization validation: keys, mouse and a reload, then Escape.
if command -v xdotool > /dev/null; then
  VK_LAYER_ENABLES=VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT "$program" > "$work/interactive.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 60); do grep -q "Loading DDS image file from path\[.*water_normal" "$work/interactive.log" && break; sleep 0.5; done
  # About forty seconds of interaction: a few hundred frames on lavapipe.
  sleep 4
  xdotool key m; sleep 3
  xdotool mousemove 900 500 mousedown 1; sleep 1; xdotool mousemove 1000 560; sleep 1; xdotool mouseup 1; sleep 2
  xdotool mousedown 3; sleep 1; xdotool mousemove 1100 600; sleep 1; xdotool mouseup 3; sleep 2
  xdotool click 4; sleep 1; xdotool click 5; sleep 2
  xdotool key n; sleep 3; xdotool key t; sleep 3; xdotool key F1; sleep 3; xdotool key F2; sleep 3
  xdotool key F5; sleep 6
  xdotool key m; sleep 4
  xdotool key Escape
  wait $pid
  check "interactive run exits 0" [ $? -eq 0 ]
  check "F5 reloads six pipelines" grep -q "About to hot-reload 6 known graphics pipelines..." "$work/interactive.log"
  check "interactive run has no validation message" no_validation "$work/interactive.log"
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
