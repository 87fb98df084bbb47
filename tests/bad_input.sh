#!/usr/bin/env bash
# Each case breaks one input in a private copy of the project and checks that the program reports it clearly
# and exits with a status (never by a signal, never hanging, within a memory bound). A case that falls back
# must still render the scene. Usage: bad_input.sh <mossglen binary> <project root> <imagestats binary>
set -u
program="$1"
source_root="$2"
stats="$3"
# Peak resident memory allowed to any case, in KiB: well below what an oversized texture would take.
peak_limit=1572864
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passes=0
failures=0

# u32 little-endian value written at a byte offset of a file.
put_u32() {
  local file="$1" offset="$2" value="$3"
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((value & 255)) $(((value >> 8) & 255)) $(((value >> 16) & 255)) $(((value >> 24) & 255)))" |
    dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
}

# name | expected exit status | expected text in the output | how to break the copy | extra arguments
run_case() {
  local name="$1" expected_status="$2" expected_text="$3" breakage="$4"
  shift 4
  local root="$work/$name"
  mkdir -p "$root/build"
  cp "$source_root/CMakeLists.txt" "$root/"
  cp -r "$source_root/assets" "$root/"
  cp "$program" "$root/build/mossglen"
  (cd "$root" && eval "$breakage")
  (cd "$root" && timeout -s KILL 120 /usr/bin/time -f %M -o "$root/peak" \
    build/mossglen --run_headless --filename "$root/shot" "$@" > "$root/output.log" 2>&1)
  local status=$?
  # time reports a child ended by a signal as its own status 128 + signal.
  local ok=1
  if [ "$status" -ge 128 ]; then
    echo "FAILED: $name ended by signal $((status - 128))"; ok=0
  elif [ "$status" -ne "$expected_status" ]; then
    echo "FAILED: $name exited $status, expected $expected_status"; ok=0
  fi
  if grep -qE 'messageIdNumber\[|Validation (Error|Warning|Performance Warning):' "$root/output.log"; then
    echo "FAILED: $name raised a validation message"; grep -m3 -E 'messageIdNumber|Validation' "$root/output.log"; ok=0
  fi
  if [ "$expected_status" -eq 0 ]; then
    if [ "$(head -c 2 "$root/shot.ppm" 2> /dev/null)" != "P6" ]; then
      echo "FAILED: $name fell back but wrote no frame"; ok=0
    elif [ "${scene_check:-1}" -eq 1 ] &&
      ! awk -v s="$("$stats" share "$root/shot.ppm" 75 110 50 35)" 'BEGIN { exit !(s > 40) }'; then
      echo "FAILED: $name fell back but its frame does not show the scene"; ok=0
    fi
  fi
  local peak
  peak=$(tail -1 "$root/peak" 2> /dev/null)
  if [[ "$peak" =~ ^[0-9]+$ ]] && [ "$peak" -gt "$peak_limit" ]; then
    echo "FAILED: $name peaked at $peak KiB"; ok=0
  fi
  if ! grep -qF -- "$expected_text" "$root/output.log"; then
    echo "FAILED: $name did not print: $expected_text"; tail -5 "$root/output.log"; ok=0
  fi
  if [ "$ok" -eq 1 ]; then passes=$((passes + 1)); else failures=$((failures + 1)); fi
}

long_line=$(head -c 10000 /dev/zero | tr '\0' 'x')

run_case settings-binary-junk 0 "Screenshot saved to disk" \
  "head -c 4096 /dev/urandom > assets/settings/window.ini"
run_case settings-long-line 0 "Screenshot saved to disk" \
  "printf '[window]\ntitle = %s\nwidth = 1920\n' '$long_line' > assets/settings/window.ini"
run_case window-width-negative 0 "ERROR:   Invalid value [-5] for key [width] in assets/settings/window.ini" \
  "printf '[window]\nwidth = -5\nheight = 480\n' > assets/settings/window.ini"
run_case window-height-huge 0 "ERROR:   Invalid value [1000000] for key [height] in assets/settings/window.ini" \
  "printf '[window]\nwidth = 640\nheight = 1000000\n' > assets/settings/window.ini"
run_case init-camera-directory 0 "ERROR: Failed to load 'assets/settings'. Using default values instead." \
  "true" --init_camera assets/settings
run_case missing-obj 1 "fir.obj" \
  "rm assets/objects/fir-tree/fir.obj"
scene_check=0 run_case truncated-obj 0 "Screenshot saved to disk" \
  "head -n \$((\$(wc -l < assets/objects/terrain.obj) - 3000)) assets/objects/terrain.obj > t && mv t assets/objects/terrain.obj"
run_case obj-nan-and-out-of-range 1 "assets/objects/mapletree/MapleTree.obj line 1: 'nan' is not a finite number" \
  "printf 'v nan 0 0\nv 0 inf 0\nv 0 0 1\nf 1 2 3\nf 1 2 99\n' > assets/objects/mapletree/MapleTree.obj"
run_case obj-without-faces 1 "Loading OBJ file from path[assets/objects/fir-tree/fir.obj]" \
  "printf 'v 0 0 0\n' > assets/objects/fir-tree/fir.obj"
run_case truncated-dds 1 "Unable to load DDS image file from path[" \
  "head -c 5000 assets/textures/water_normal.dds > t && mv t assets/textures/water_normal.dds"
run_case dds-fewer-levels 0 "] holds 3 of the" \
  "put_u32 assets/textures/terrain.dds 28 3"
run_case uncompressed-dds 0 "] holds 1 of the 9 mip levels of its 256x256 extent" \
  "f=assets/textures/tiles_diffuse.dds; put_u32 \$f 12 256; put_u32 \$f 16 256; put_u32 \$f 28 1;
   put_u32 \$f 80 65; put_u32 \$f 84 0; put_u32 \$f 88 32; put_u32 \$f 92 255; put_u32 \$f 96 65280;
   put_u32 \$f 100 16711680; put_u32 \$f 104 4278190080"
run_case rgb565-dds 1 "due to an unsupported format. It holds 16-bit RGB masks r 0x0000f800 g 0x000007e0 b 0x0000001f a 0x00000000; the program takes" \
  "f=assets/textures/tiles_diffuse.dds; put_u32 \$f 12 256; put_u32 \$f 16 256; put_u32 \$f 28 1;
   put_u32 \$f 80 64; put_u32 \$f 84 0; put_u32 \$f 88 16; put_u32 \$f 92 63488; put_u32 \$f 96 2016;
   put_u32 \$f 100 31; put_u32 \$f 104 0"
run_case missing-texture 1 "Could not find texture file: assets/textures/water_normal.dds" \
  "rm assets/textures/water_normal.dds"
run_case shader-syntax-error 1 "glslang parsing failed for assets/shaders/water.tese" \
  "echo 'this is not glsl' >> assets/shaders/water.tese"
run_case variant-shader-syntax-error 1 "Failed to create graphics pipeline. Check console output" \
  "echo 'this is not glsl' >> assets/shaders/texture.frag"
run_case missing-shader 1 "Failed to open file [assets/shaders/particle.comp]" \
  "rm assets/shaders/particle.comp"
run_case ambiguous-asset 1 "Remove all duplicates to fix this!" \
  "mkdir -p build/assets/settings && cp assets/settings/window.ini build/assets/settings/"
# Files that are not regular files are never opened for reading (a FIFO would block for ever).
run_case settings-fifo 0 "ERROR: Failed to load 'assets/settings/window.ini'. Using default values instead." \
  "rm assets/settings/window.ini && mkfifo assets/settings/window.ini"
run_case obj-fifo 1 "Cannot open file [assets/objects/hazelnutbush/Hazelnut.obj]: it is not a regular file" \
  "rm assets/objects/hazelnutbush/Hazelnut.obj && mkfifo assets/objects/hazelnutbush/Hazelnut.obj"
run_case texture-fifo 1 "Could not find texture file: assets/textures/tiles_diffuse.dds" \
  "rm assets/textures/tiles_diffuse.dds && mkfifo assets/textures/tiles_diffuse.dds"
run_case shader-fifo 1 "assets/shaders/water.tesc" \
  "rm assets/shaders/water.tesc && mkfifo assets/shaders/water.tesc"
# Camera values that cannot make a picture fall back to their defaults, each on an ERROR line.
run_case camera-fov-zero 0 "ERROR:   Invalid value [0] for key [fov] in assets/settings/camera_front.ini" \
  "printf '[camera]\nfov = 0\n' > assets/settings/camera_front.ini"
run_case camera-near-beyond-far 0 "ERROR:   Invalid value [1] for key [far] in assets/settings/camera_front.ini" \
  "printf '[camera]\nnear = 10\nfar = 1\n' > assets/settings/camera_front.ini"
# A value must be of its key's type and usable where it goes: a float projection, a finite depth range.
camera=assets/settings/camera_front.ini
run_case camera-near-beyond-float 0 "ERROR:   Invalid value [1e-300] for key [near] in $camera (line 2): it must be a finite number above 0" \
  "printf '[camera]\nnear = 1e-300\n' > $camera"
run_case camera-fov-denormal 0 "ERROR:   Invalid value [1e-40] for key [fov] in $camera (line 2): it is too narrow" \
  "printf '[camera]\nfov = 1e-40\n' > $camera"
run_case camera-depth-range 0 "Invalid value [0.000001] for key [near] in $camera (line 2): it is so small beside far" \
  "printf '[camera]\nnear = 0.000001\nfar = 100\n' > $camera"
run_case camera-yaw-beyond-float 0 "ERROR:   Invalid value [1e39] for key [yaw] in $camera (line 2): it must be a finite angle" \
  "printf '[camera]\nyaw = 1e39\n' > $camera"
run_case camera-pitch-without-fraction 0 "ERROR:   Invalid value [1e9] for key [pitch] in $camera (line 2): it must be a finite angle" \
  "printf '[camera]\npitch = 1e9\n' > $camera"
run_case camera-fov-word 0 "ERROR:   Invalid value [sixty] for key [fov] in $camera (line 2): it must be a number" \
  "printf '[camera]\nfov = sixty\n' > $camera"
run_case camera-fov-trailing-junk 0 "WARNING: Key [fov] in $camera (line 2): [1e2x] is read as 100; the text after the number, [x], is ignored" \
  "printf '[camera]\nfov = 1e2x\n' > $camera"
run_case camera-long-comment 0 "WARNING: Line 2 of $camera is longer than 199 characters and is ignored" \
  "printf '[camera]\n; %s fov=150\n' '$long_line' > $camera"
run_case camera-unknown-key 0 "WARNING: Unknown key [fvo] on line 2 of $camera is ignored." \
  "printf '[camera]\nfvo = 120\n' > $camera"
run_case camera-key-before-section 0 "WARNING: Key [fov] on line 1 of $camera stands before any section" \
  "printf 'fov = 120\n[camera]\n' > $camera"
run_case window-width-saturated 0 "Invalid value [99999999999] for key [width] in assets/settings/window.ini (line 2)" \
  "printf '[window]\nwidth = 99999999999\n' > assets/settings/window.ini"
run_case window-width-word 0 "Invalid value [wide] for key [width] in assets/settings/window.ini (line 2)" \
  "printf '[window]\nwidth = wide\n' > assets/settings/window.ini"
run_case renderer-boolean-word 0 "Invalid value [maybe] for key [depthtest] in assets/settings/renderer_standard.ini (line 2)" \
  "printf '[renderer]\ndepthtest = maybe\n' > assets/settings/renderer_standard.ini"
run_case renderer-key-twice 0 "ERROR:   Invalid value [false?false] for key [wireframe] in assets/settings/renderer_standard.ini (line 2, joined by line 3 (given again)): it must be true or false" \
  "printf '[renderer]\nwireframe = false\nwireframe = false\n' > assets/settings/renderer_standard.ini"
run_case camera-yaw-nan 0 "ERROR:   Invalid value [nan] for key [yaw] in assets/settings/camera_front.ini" \
  "printf '[camera]\nyaw = nan\n' > assets/settings/camera_front.ini"
# A model that is not exactly a mesh stops the program naming the file, the line and the text at fault.
fir=assets/objects/fir-tree/fir.obj
three='v 0 0 0\nv 1 0 0\nv 0 1 0\n'
run_case obj-negative-index 1 "$fir line 4: face corner '-10' refers to position -10, but 3 are defined" \
  "printf '${three}f -10 -2 -1\n' > $fir"
run_case obj-index-past-the-end 1 "$fir line 4: face corner '99' refers to position 99" \
  "printf '${three}f 1 2 3 99\n' > $fir"
run_case obj-index-beyond-32-bits 1 "$fir line 4: face corner '4294967297' refers to position 4294967297" \
  "printf '${three}f 4294967297 4294967298 4294967299\n' > $fir"
run_case obj-decimal-comma 1 "$fir line 1: '0,5' is not a finite number" "printf 'v 0,5 0 0\n' > $fir"
run_case obj-float-overflow 1 "$fir line 2: '1e39' is not a finite number" "printf 'v 0 0 0\nvn 0 1e39 0\n' > $fir"
run_case obj-face-of-two 0 "$fir: 1 line holds a face of fewer than three corners, which covers nothing, skipped; the first is line 4" \
  "printf '${three}f 1 2\nf 1 2 3\n' > $fir"
run_case obj-unknown-statement 0 "$fir: 1 line holds a statement the reader does not use (an unknown statement or plain text), skipped; the first is line 1: 'vx'" \
  "printf 'vx 1 2 3\n${three}f 1 2 3\n' > $fir"
run_case obj-no-faces 1 "$fir: the model has no faces (it holds 1 points and 1 lines)" "printf '${three}p 1\nl 1 2\n' > $fir"
# The renderer draws every triangle in every frame: a model beyond the bound is refused before its faces are
# read, and so is one that takes the scene beyond its own.
run_case obj-too-many-triangles 1 "$fir: the model has 2000001 triangles, more than the 2000000 a model may have" \
  "{ printf '$three'; yes 'f 1 2 3' | head -n 2000001; } > $fir"
hazelnut=assets/objects/hazelnutbush/Hazelnut.obj
run_case scene-too-many-triangles 1 "with it the scene's models have" \
  "{ printf '$three'; yes 'f 1 2 3' | head -n 2000000; } > $fir && cp $fir $hazelnut"
# One polygon of 200,000 corners is beyond the cap on corners, refused at once.
run_case obj-huge-polygon 1 "$fir line 200001: a face has more than 65536 corners" \
  "awk 'BEGIN { for (i = 0; i < 200000; i++) printf \"v %f %f 0\\n\", cos(i / 31830.0), sin(i / 31830.0);
                printf \"f\"; for (i = 1; i <= 200000; i++) printf \" %d\", i; print \"\" }' > $fir"
# Material statements are skipped, whatever they name: the library is never opened.
run_case obj-material-names 0 "Screenshot saved to disk" \
  "mkfifo assets/objects/fir-tree/fir.mtl &&
   { printf 'mtllib fir.mtl\nmtllib /dev/zero\nmtllib ../../../../etc/shadow\nusemtl leaf_index2\n'; cat $fir; } > t && mv t $fir"
# Concave faces are split into triangles that cover them.
run_case obj-concave-face 0 "Screenshot saved to disk" \
  "printf 'v 5 5 0\nv 5 9 0\nv 7 9 0\nv 7 1 0\nv 1 4 0\nf -5 -4 -3 -2 -1\n' >> $fir"
# A texture larger than the device takes is refused from its header, before its data is read.
run_case dds-too-large 1 "exceeds the device's limit of" \
  "f=assets/textures/tiles_diffuse.dds; put_u32 \$f 12 65536; put_u32 \$f 16 65536; put_u32 \$f 28 17;
   truncate -s 6G \$f"
# A valid texture at the device's limit (16384 x 16384 BC3, 358 MB with its mip chain) loads from one read.
scene_check=0 run_case dds-at-the-device-limit 0 "Screenshot saved to disk" \
  "f=assets/textures/tiles_diffuse.dds; head -c 128 \$f > t; put_u32 t 12 16384; put_u32 t 16 16384; put_u32 t 28 15;
   put_u32 t 84 \$((0x35545844)); head -c 357913968 /dev/zero >> t; mv t \$f"
# Shaders that compile but do not fit their pipeline or the device are refused before the pipeline is made,
# naming the file and the line of the binding's or location's declaration, or the capability or limit, as
# compilers name a problem.
hostile="$source_root/tests/data/hostile-shaders"
fitting="$source_root/tests/data/fitting-shaders"
run_case shader-push-constants 1 "assets/shaders/texture.frag:3: error: the shader uses push constants at bytes 0 to 16" \
  "cp '$hostile/push-constant-block.texture.frag' assets/shaders/texture.frag"
run_case shader-subpass-input 1 "assets/shaders/texture.frag:3: error: the shader uses set 0, binding 6 (input attachment)" \
  "cp '$hostile/subpass-input.texture.frag' assets/shaders/texture.frag"
run_case shader-integer-vertex-input 1 "reads vertex input location 2 ('inTexCoord', int)" \
  "cp '$hostile/integer-vertex-input.texture.vert' assets/shaders/texture.vert"
run_case shader-clip-distance 1 "needs capability ClipDistance, whose device feature is not enabled" \
  "cp '$hostile/clip-distance.texture.vert' assets/shaders/texture.vert"
run_case shader-local-size 1 "assets/shaders/particle.comp:3: error: the shader declares a local size of 2048 invocations" \
  "cp '$hostile/local-size-beyond-limits.particle.comp' assets/shaders/particle.comp"
run_case shader-tessellation-input 1 "assets/shaders/water.tese:42: error: the shader reads input location 7 ('unfed'), which the previous stage [assets/shaders/water.tesc] does not write" \
  "sed -i 's/^void main() {/layout(location = 7) in vec3 unfed[];\\nvoid main() {/' assets/shaders/water.tese"
# One expression of 20,000 terms: the compiler's recursion has room, and the driver is not handed a shader
# it would take minutes to compile.
run_case shader-long-expression 1 "SPIR-V instructions, more than the 32768" \
  "{ printf '#version 450\\nlayout(location = 5) in float haze;\\nlayout(location = 0) out vec4 outColor;\\nvoid main() {\\n    float x = haze'
     seq 20000 | sed 's/.*/ + haze * 1.&/' | tr -d '\\n'
     printf ';\\n    outColor = vec4(x);\\n}\\n'; } > assets/shaders/texture.frag"
# A shader that never finishes its frame (its loops unbounded) ends the run after the frame timeout, naming
# the pipelines.
run_case shader-endless-loop 1 "ERROR:   A frame did not finish within 3 s (the renderer setting frame_timeout)" \
  "cp '$source_root/tests/data/endless-shaders/endless-loop.texture.frag' assets/shaders/texture.frag &&
   printf '[renderer]\\nframe_timeout = 3\\nloop_budget = 0\\n' > assets/settings/renderer_standard.ini"
# With the loop budget the same shader's frame ends and is written.
scene_check=0 run_case shader-endless-loop-budgeted 0 "Screenshot saved to disk" \
  "cp '$source_root/tests/data/endless-shaders/endless-loop.texture.frag' assets/shaders/texture.frag"
# Declared but unused bindings, and other workgroup sizes, are fine.
run_case shader-unused-binding 0 "Screenshot saved to disk" \
  "cp '$fitting/unused-binding.texture.frag' assets/shaders/texture.frag"
run_case shader-local-size-64 0 "Screenshot saved to disk" \
  "cp '$fitting/local-size-64.particle.comp' assets/shaders/particle.comp"
run_case unwritable-screenshot 1 "Unable to write screenshot file [/no/such/dir/shot.ppm]" \
  "true" --filename /no/such/dir/shot
# A FIFO named as the output would block the program until something read it.
run_case screenshot-into-fifo 1 "Unable to write screenshot file [" "mkfifo shot.ppm"
run_case empty-filename 1 "The value of --filename is empty: give the screenshot a name" "true" --filename ""
run_case unknown-switch 0 "WARNING: Unknown command-line argument [--run-headless] is ignored" "true" --run-headless

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
