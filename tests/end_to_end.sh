#!/usr/bin/env bash
# Runs the real program under the test display and checks what it writes and prints.
set -u
program="$1"
stats="$2"
failures=0
passes=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check() { # description, condition...
  local description="$1"; shift
  if "$@"; then passes=$((passes + 1)); else echo "FAILED: $description"; failures=$((failures + 1)); fi
}
# Validation messages come through the framework's messenger or, outside its lifetime, in the layer's format.
no_validation() {
  if grep -qE 'messageIdNumber\[|Validation (Error|Warning|Performance Warning):' "$1"; then
    grep -m3 -E 'messageIdNumber\[|Validation (Error|Warning|Performance Warning):' "$1"; return 1
  fi
}
ppm_header_ok() { [ "$(head -c 17 "$1")" = "$(printf 'P6\n1920\n1080\n255\n')" ] && [ "$(stat -c %s "$1")" -eq $((17 + 1920 * 1080 * 3)) ]; }
# The corner pixel shows the sky, the clear colour as the sRGB swapchain stores it.
corner_is_clear_colour() { [ "$(tail -c +18 "$1" | head -c 3 | od -An -tu1 | tr -s ' ')" = " 105 170 164" ]; }

# A private copy of the project: the default screenshot lands there, not in the tree, and the interactive
# run edits a shader in it.
project="$work/project"
mkdir -p "$project/build"
cp -r CMakeLists.txt assets "$project/"
cp "$program" "$project/build/mossglen"

(cd "$project" && build/mossglen --run_headless) > "$work/run.log" 2>&1
check "headless run exits 0" [ $? -eq 0 ]
check "headless run writes screenshot.ppm" ppm_header_ok "$project/screenshot.ppm"
check "no validation message" no_validation "$work/run.log"
check "banner first" bash -c "head -1 '$work/run.log' | grep -q '^LOG:     :::::: Mossglen :::::: (in Lifecycle.cpp at line #'"
check "four bring-up CHECK lines" [ "$(grep -c 'CHECK:   Vulkan operation returned status code: VK_SUCCESS (in VulkanSetup.cpp' "$work/run.log")" -eq 4 ]
check "nine shader paths in order" bash -c "grep -E '^assets/shaders/' '$work/run.log' | tr '\n' ' ' | grep -q 'texture.vert assets/shaders/waterTexture.vert assets/shaders/water.tesc assets/shaders/water.tese assets/shaders/texture.frag assets/shaders/waterTexture.frag assets/shaders/particle.comp assets/shaders/textureParticle.vert assets/shaders/textureParticle.frag'"
check "sky corner has the clear colour" corner_is_clear_colour "$project/screenshot.ppm"
cp "$project/screenshot.ppm" "$work/default.ppm"

# A 30-bit screen gives a 10-bit swapchain, which stores colour without sRGB encoding: the frame is drawn
# through sRGB views and copied into it, so that it shows the picture a 24-bit screen shows. Both runs render
# the same moment.
"$program" --run_headless --time 2.5 --filename "$work/plain" > "$work/plain.log" 2>&1
check "headless run at a chosen moment exits 0" [ $? -eq 0 ]
xvfb-run -a -s "-screen 0 1920x1080x30" "$program" --run_headless --time 2.5 --filename "$work/deep" \
  > "$work/deep.log" 2>&1
check "headless run on a 30-bit screen exits 0" [ $? -eq 0 ]
check "the 30-bit frame is the 24-bit frame" \
  awk -v d="$("$stats" diff "$work/deep.ppm" "$work/plain.ppm")" 'BEGIN { exit !(d < 0.1) }'
check "the 30-bit run has no validation message" no_validation "$work/deep.log"

# --time renders a chosen moment: the same picture every time, byte for byte; --frames a PNG sequence from
# it, whose frames are the single frames of their moments.
"$program" --run_headless --time 2.5 --filename "$work/again" > "$work/again.log" 2>&1
check "a chosen moment gives the same picture twice" cmp -s "$work/plain.ppm" "$work/again.ppm"
"$program" --run_headless --time 2.7 --filename "$work/later" > "$work/later.log" 2>&1
check "another moment gives another picture" bash -c "! cmp -s '$work/plain.ppm' '$work/later.ppm'"
# The loop budget leaves the shipped shaders' picture as it is, byte for byte.
"$program" --run_headless --time 2.5 --filename "$work/unbudgeted" --init_renderer tests/data/renderer_no_loop_budget.ini \
  > "$work/unbudgeted.log" 2>&1
check "the frame without the loop budget is the frame with it" cmp -s "$work/plain.ppm" "$work/unbudgeted.ppm"
"$program" --time 2.5 --frames 3 --fps 10 --filename "$work/clip" > "$work/clip.log" 2>&1
check "a sequence of three frames exits 0" [ $? -eq 0 ]
check "the sequence's files are clip-0000.png to clip-0002.png" \
  bash -c "[ \"\$(cd '$work' && ls clip-*)\" = \"\$(printf 'clip-0000.png\nclip-0001.png\nclip-0002.png')\" ]"
check "the sequence's first frame is the frame at its moment" \
  awk -v d="$("$stats" diff "$work/clip-0000.png" "$work/plain.ppm")" 'BEGIN { exit !(d == 0) }'
check "the sequence's third frame is the frame 0.2 s later" \
  awk -v d="$("$stats" diff "$work/clip-0002.png" "$work/later.ppm")" 'BEGIN { exit !(d == 0) }'
check "the sequence run has no validation message" no_validation "$work/clip.log"
mkdir "$work/taken" && mkdir "$work/taken/clip-0001.png"
"$program" --time 1 --frames 3 --filename "$work/taken/clip" > "$work/taken.log" 2>&1
check "a name that cannot be written stops the sequence before it starts" [ $? -ne 0 ]
check "the message names the frame's file" grep -q "ERROR:.*cannot start: .*clip-0001.png" "$work/taken.log"
check "no partial or temporary file stays" bash -c "[ -z \"\$(ls -A '$work/taken' | grep -v '^clip-000[0-2].png$')\" ]"
"$program" --frames 0 > "$work/zero.log" 2>&1
check "zero frames is refused" bash -c "[ $? -ne 0 ] && grep -q 'ERROR:   The value of --frames \[0\]' '$work/zero.log'"

"$program" --run_headless --filename "$work/named" > "$work/named.log" 2>&1
check "--filename run exits 0" [ $? -eq 0 ]
check "--filename names the file" ppm_header_ok "$work/named.ppm"
check "two runs at different times differ (water and particles move)" bash -c "! cmp -s '$work/default.ppm' '$work/named.ppm'"

# --help and --version answer at once, without a window or a display.
env -u DISPLAY "$program" --help > "$work/help.log" 2>&1
check "--help exits 0 without a display" [ $? -eq 0 ]
check "--help prints the usage and nothing else" bash -c "head -1 '$work/help.log' | grep -q '^Usage: mossglen' && ! grep -q 'LOG:' '$work/help.log'"
env -u DISPLAY "$program" --run_headless --version > "$work/version.log" 2>&1
check "--version exits 0 without a display" [ $? -eq 0 ]
check "--version prints the version" grep -qx "mossglen [0-9]*\.[0-9]*\.[0-9]*" "$work/version.log"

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

# A screen too small to draw into: an interactive run would wait for the window to grow, a headless one
# cannot and says so.
MOSSGLEN_SCREEN=100x100 timeout -s KILL 120 scripts/with-display "$program" --run_headless --filename "$work/small" > "$work/small.log" 2>&1
check "a headless run on a 100x100 screen exits 1" [ $? -eq 1 ]
check "it says why" grep -q "ERROR:   The window's drawable area is 100 x 100, below the 128 x 128 the renderer draws into; a headless run cannot wait for it to grow" "$work/small.log"
check "the small-screen run has no validation message" no_validation "$work/small.log"

"$program" --run_headless --filename /no/such/dir/shot > "$work/unwritable.log" 2>&1
check "unwritable screenshot exits 1" [ $? -eq 1 ]
check "unwritable screenshot is reported" grep -q "ERROR:   Unable to write screenshot file \[/no/such/dir/shot.ppm\]" "$work/unwritable.log"

"$program" --run_headless --filename "$work/abs" --init_camera "$PWD/tests/data/camera_back.ini" > "$work/absolute.log" 2>&1
check "an absolute settings path is used as given and the run exits 0" [ $? -eq 0 ]
check "no ambiguity is reported for it" bash -c "! grep -q 'Ambiguous asset file path' '$work/absolute.log'"
check "the absolute camera file is read (another view)" bash -c "[ \$(cmp -l '$work/default.ppm' '$work/abs.ppm' | wc -l) -gt 500000 ]"

# Other screens: the swapchain, the depth image and the frame follow the screen, whatever window.ini says.
meadow_share() { "$stats" share "$1" 75 110 50 35; }
for screen in 1280x720 2560x1440 1920x1080; do
  MOSSGLEN_SCREEN=$screen scripts/with-display "$program" --run_headless --filename "$work/screen-$screen" \
    > "$work/screen-$screen.log" 2>&1
  check "headless run on a $screen screen exits 0" [ $? -eq 0 ]
  check "the $screen frame has the screen's size" [ "$("$stats" size "$work/screen-$screen.ppm")" = "${screen/x/ }" ]
  check "the $screen frame shows the scene (meadow)" \
    awk -v s="$(meadow_share "$work/screen-$screen.ppm")" 'BEGIN { exit !(s > 40) }'
  # The pond's own colour comes from the water pipeline, near-white points only from the particle pipeline.
  check "the $screen frame shows the water" \
    awk -v s="$("$stats" share "$work/screen-$screen.ppm" 76 132 134 12)" 'BEGIN { exit !(s > 0.3) }'
  check "the $screen frame shows the particles" \
    awk -v s="$("$stats" share "$work/screen-$screen.ppm" 225 235 235 30)" 'BEGIN { exit !(s > 0.02) }'
  check "the $screen run has no validation message" no_validation "$work/screen-$screen.log"
done

# Interactive, with synchronization validation, from a private copy of the project (F5 reloads an edited
# shader there). The screen is captured after each input and each input is checked by what it shows.
capture() { xwd -root -silent | xwdtopnm 2> /dev/null > "$work/$1.ppm"; }
diff_above() { awk -v d="$("$stats" diff "$work/$1.ppm" "$work/$2.ppm")" -v t="$3" 'BEGIN { exit !(d > t) }'; }
diff_below() { awk -v d="$("$stats" diff "$work/$1.ppm" "$work/$2.ppm")" -v t="$3" 'BEGIN { exit !(d < t) }'; }
share() { "$stats" share "$work/$1.ppm" "$2" "$3" "$4" "$5"; }
share_above() { awk -v s="$(share "$1" "$2" "$3" "$4" "$5")" -v t="$6" 'BEGIN { exit !(s > t) }'; }
share_below() { awk -v s="$(share "$1" "$2" "$3" "$4" "$5")" -v t="$6" 'BEGIN { exit !(s < t) }'; }
# Normals as colours: the meadow faces up, (0.5, 1, 0.5) as sRGB. Texture coordinates: blue is exactly 0.
normals_above() { share_above "$1" 188 255 188 40 "$2"; }
normals_below() { share_below "$1" 188 255 188 40 "$2"; }
clear_share() { share "$1" 105 170 164 3; }
clear_above() { share_above "$1" 105 170 164 3 "$2"; }
if command -v xdotool > /dev/null && command -v xwd > /dev/null; then
  (cd "$project" && VK_LAYER_ENABLES=VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT \
    build/mossglen > "$work/interactive.log" 2>&1) &
  pid=$!
  for _ in $(seq 1 120); do grep -q "Loading DDS image file from path\[.*water_normal" "$work/interactive.log" && break; sleep 0.5; done
  sleep 4
  capture auto1; sleep 2; capture auto2
  check "the fly-through moves the camera" diff_above auto1 auto2 30
  xdotool key m; sleep 3; capture still1; sleep 2; capture still2
  check "M stops the fly-through (only water and particles move)" diff_below still1 still2 25
  xdotool mousemove 900 500 mousedown 1; sleep 1; xdotool mousemove 1000 560; sleep 1; xdotool mouseup 1; sleep 3
  capture orbit
  check "a left drag orbits the view" diff_above still2 orbit 30
  xdotool mousedown 3; sleep 1; xdotool mousemove 1100 600; sleep 1; xdotool mouseup 3; sleep 3
  capture pan
  check "a right drag pans the view" diff_above orbit pan 30
  xdotool click 4 click 4 click 4; sleep 3
  capture zoom
  check "the wheel zooms the view" diff_above pan zoom 30
  check "the scene shows no normal colours" normals_below zoom 5
  xdotool key n; sleep 3; capture normals
  check "N shows normals as colours" normals_above normals 30
  xdotool key n; sleep 3; capture normals_off
  check "N again hides them" normals_below normals_off 5
  xdotool key t; sleep 3; capture texcoords
  check "T shows texture coordinates (blue 0)" share_above texcoords '*' '*' 0 0 30
  xdotool key t; sleep 3
  xdotool key F1; sleep 3; capture wireframe
  check "F1 wireframe lets the clear colour through" \
    awk -v a="$(clear_share zoom)" -v b="$(clear_share wireframe)" 'BEGIN { exit !(b > a + 20) }'
  xdotool key F1; sleep 3
  xdotool key F2; sleep 3; xdotool key F2; sleep 3; capture front_culled
  check "F2 twice culls front faces: the meadow vanishes" clear_above front_culled 30
  xdotool key F2; sleep 3; capture culling_off
  check "F2 a third time culls nothing again" share_below culling_off 105 170 164 3 5
  sed -i 's/^void main() {/void main() { outColor = vec4(1.0, 0.0, 1.0, 1.0); return;/' "$project/assets/shaders/texture.frag"
  xdotool key F5; sleep 8; capture reloaded
  check "F5 reloads the edited shader: its colour appears" share_above reloaded 255 0 255 2 30
  cp assets/shaders/texture.frag "$project/assets/shaders/texture.frag"
  xdotool key F5; sleep 8
  # The shader writer's loop, as seen on screen: the overlay (its title bar's colour), its controls, reload on
  # save without a key, a failed reload's message in the overlay, and F12.
  overlay_title() { share "$1" 112 147 184 3; }
  failure_text() { share "$1" 255 179 170 3; }
  particle_share() { share "$1" 225 235 235 30; }
  xdotool mousemove 1800 1000 key F3; sleep 4; capture overlay
  check "F3 shows the overlay" awk -v s="$(overlay_title overlay)" 'BEGIN { exit !(s > 0.3) }'
  xdotool mousemove 33 52 click 1; sleep 4; capture overlay_wireframe
  check "a click on the overlay's wireframe control does what F1 does" \
    awk -v a="$(clear_share overlay)" -v b="$(clear_share overlay_wireframe)" 'BEGIN { exit !(b > a + 20) }'
  xdotool mousemove 33 52 click 1; sleep 3; xdotool mousemove 1800 1000; sleep 2
  capture before_overlay_drag
  # The overlay learns where the pointer is at its next frame: the press comes after that.
  xdotool mousemove 200 130; sleep 2; xdotool mousedown 1; sleep 1; xdotool mousemove 420 330; sleep 1; xdotool mouseup 1
  xdotool mousemove 1800 1000; sleep 3; capture after_overlay_drag
  check "a drag on the overlay does not orbit the camera" diff_below before_overlay_drag after_overlay_drag 25
  shaders="$project/assets/shaders"
  cp "$shaders/waterTexture.frag" "$work/waterTexture.frag"
  sed -i 's/^void main() {/void main() { outColor = vec4(1.0, 0.0, 1.0, 1.0); return;/' "$shaders/waterTexture.frag"
  sleep 10; capture water_saved
  check "waterTexture.frag saved (no key) turns the water to its constant colour" share_above water_saved 255 0 255 2 0.3
  cp "$work/waterTexture.frag" "$shaders/waterTexture.frag"; sleep 10; capture water_back
  cp "$shaders/particle.comp" "$work/particle.comp"
  cp tests/data/fitting-shaders/particles-before-the-camera.particle.comp "$shaders/particle.comp"
  sleep 10; capture particles_saved
  check "particle.comp saved (no key) moves the particles before the camera ($(particle_share water_back)% before, $(particle_share particles_saved)% after)" \
    awk -v a="$(particle_share water_back)" -v b="$(particle_share particles_saved)" 'BEGIN { exit !(b > a + 2) }'
  cp "$work/particle.comp" "$shaders/particle.comp"; sleep 10
  echo "broken" >> "$shaders/waterTexture.frag"; sleep 10; capture reload_failed
  check "a shader that does not compile shows its message in the overlay" \
    awk -v s="$(failure_text reload_failed)" 'BEGIN { exit !(s > 0.01) }'
  check "the failed reload leaves the water as it was" share_below reload_failed 255 0 255 2 0.05
  check "the failed reload is logged with the file and line" \
    grep -q "Hot reload refused, the pipelines built from .*waterTexture.frag keep their previous build: Failed to parse shader \[assets/shaders/waterTexture.frag\]: assets/shaders/waterTexture.frag:[0-9][0-9]*: error: " "$work/interactive.log"
  cp "$work/waterTexture.frag" "$shaders/waterTexture.frag"; sleep 10; capture reload_mended
  check "mending the shader clears the message" awk -v s="$(failure_text reload_mended)" 'BEGIN { exit !(s < 0.005) }'
  rm -f "$project"/mossglen-*.png
  xdotool key F12; sleep 4; capture at_f12
  saved_png=$(ls "$project"/mossglen-*.png 2> /dev/null | head -1)
  check "F12 saves a PNG and says where" grep -q "Saved the window's frame to \[$saved_png\]" "$work/interactive.log"
  pngtopnm "$saved_png" > "$work/f12.ppm" 2> /dev/null
  check "the F12 picture has the window's size" [ "$("$stats" size "$work/f12.ppm")" = "1920 1080" ]
  check "the F12 picture shows what the screen shows" diff_below f12 at_f12 25
  xdotool key F3; sleep 3; capture overlay_hidden
  check "F3 again hides the overlay" awk -v s="$(overlay_title overlay_hidden)" 'BEGIN { exit !(s < 0.05) }'
  # With the overlay hidden, a failed reload still shows: a banner with the file and its first error.
  echo "broken" >> "$shaders/waterTexture.frag"; sleep 10; capture banner_failed
  check "with the overlay hidden, a failed reload shows a banner ($(failure_text banner_failed)% of the screen)" \
    awk -v s="$(failure_text banner_failed)" 'BEGIN { exit !(s > 0.01) }'
  cp "$work/waterTexture.frag" "$shaders/waterTexture.frag"; sleep 10; capture banner_mended
  check "mending the shader takes the banner away ($(failure_text banner_mended)%)" \
    awk -v s="$(failure_text banner_mended)" 'BEGIN { exit !(s < 0.001) }'
  # Resized twice, the window keeps rendering the scene at each new size.
  window_id=$(xdotool search --name "Vorla 2024" | head -1)
  for size in "1280 720" "800 600"; do
    xdotool windowsize "$window_id" $size; sleep 5
    xwd -id "$window_id" -silent | xwdtopnm 2> /dev/null > "$work/resized.ppm"
    check "the window resized to ${size/ /x} shows a frame of that size" [ "$("$stats" size "$work/resized.ppm")" = "$size" ]
    check "the window resized to ${size/ /x} shows the scene" \
      awk -v s="$(meadow_share "$work/resized.ppm")" 'BEGIN { exit !(s > 15) }'
  done
  # Keys go to the window under the pointer.
  xdotool mousemove 100 100
  xdotool key Escape
  for _ in $(seq 1 60); do kill -0 $pid 2> /dev/null || break; sleep 0.5; done
  kill -0 $pid 2> /dev/null && { echo "FAILED: Escape did not end the interactive run"; kill -9 $pid; }
  wait $pid
  check "interactive run exits 0 on Escape" [ $? -eq 0 ]
  check "F5 reloads all ten pipelines" grep -q "About to hot-reload 10 known graphics pipelines..." "$work/interactive.log"
  check "interactive run has no validation message" no_validation "$work/interactive.log"
else
  echo "FAILED: xdotool and xwd are needed for the interactive run"; failures=$((failures + 1))
fi

echo "$passes passed, $failures failed"
if [ "$failures" -gt 0 ] && [ -f "$work/interactive.log" ]; then
  # The window's log, for what the checks cannot say (the run's folder goes with the script).
  log_copy="$(dirname "$program")/end-to-end-interactive.log"
  cp "$work/interactive.log" "$log_copy" && echo "The interactive run's log is in $log_copy"
fi
[ "$failures" -eq 0 ]
