#!/usr/bin/env bash
# Runs that write frames, as a person who renders sequences for a video expects them: the same frames every
# time whatever happens to the window, the user's own files untouched, files made as other programs make
# them, and every stop (Escape, a signal, a full disk) said and clean. Disks are small file systems of
# their own where the machine lets the test make them (as root); those cases are skipped elsewhere.
set -u
program="$1"
failures=0
passes=0
skips=0
work=$(mktemp -d)
mounts=()
loops=()
cleanup() {
  for mount in "${mounts[@]}"; do umount "$mount" 2> /dev/null || umount -l "$mount" 2> /dev/null; done
  for loop in "${loops[@]}"; do losetup -d "$loop" 2> /dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

check() { # description, condition...
  local description="$1"; shift
  if "$@"; then passes=$((passes + 1)); else echo "FAILED: $description"; failures=$((failures + 1)); fi
}
skip() { echo "SKIPPED: $1"; skips=$((skips + 1)); }
no_validation() {
  if grep -qE 'messageIdNumber\[|Validation (Error|Warning|Performance Warning):' "$1"; then
    grep -m3 -E 'messageIdNumber\[|Validation (Error|Warning|Performance Warning):' "$1"; return 1
  fi
}
no_temporary_files() { [ -z "$(find "$1" -name '.mossglen-*' -print -quit)" ]; }
# Whether every PNG in a folder is whole: its last chunk is IEND.
pngs_whole() {
  local file
  for file in "$1"/*.png; do
    [ "$(tail -c 8 "$file" | head -c 4)" = "IEND" ] || { echo "not whole: $file"; return 1; }
  done
}
# A tmpfs of the given size, mounted at $1; false where this machine does not let the test mount one.
small_disk() { mkdir -p "$1" && mount -t tmpfs -o "size=$2" tmpfs "$1" 2> /dev/null && mounts+=("$1"); }
fill_disk() { dd if=/dev/zero of="$1/filler" bs=64k 2> /dev/null; sync; }
window_of_program() { xdotool search --sync --onlyvisible --pid "$1" 2> /dev/null | head -1; }

# Each moment lies within the bound, said before anything is drawn.
"$program" --time 0 --frames 2 --fps 1e-300 --filename "$work/far" > "$work/far.log" 2>&1
check "a sequence whose last frame falls past the bound is refused" [ $? -eq 1 ]
check "the refusal names the switches and the moment" \
  grep -q "ERROR:   The last frame of the sequence would fall at 1e+300 s (--time 0 + (--frames 2 - 1) / --fps 1e-300)" "$work/far.log"
check "nothing was drawn for it" bash -c "! ls '$work'/far-* > /dev/null 2>&1"

# A sequence never writes over the user's files: text at a frame's name, a read-only file, a link and a
# directory there refuse the run before its first frame, and stay as they were.
mkdir -p "$work/own" "$work/elsewhere"
echo "my notes" > "$work/own/s-0000.png"
echo "read only" > "$work/own/s-0001.png" && chmod 444 "$work/own/s-0001.png"
echo "pointed at" > "$work/elsewhere/target"
ln -s "$work/elsewhere/target" "$work/own/s-0002.png"
ln -s "$work/elsewhere/nothing" "$work/own/s-0003.png"
before=$(cd "$work" && ls -la own elsewhere | md5sum; cat own/s-0000.png own/s-0001.png elsewhere/target | md5sum)
"$program" --time 1 --frames 5 --filename "$work/own/s" > "$work/own.log" 2>&1
check "a sequence over the user's files is refused" [ $? -eq 1 ]
check "the refusal names the first and how many" \
  grep -q "ERROR:   The frame sequence from \[$work/own/s-0000.png\] cannot start: 4 of its names are taken already, the first \[$work/own/s-0000.png\]" "$work/own.log"
check "the user's files, the link and what it points to are as they were" \
  [ "$before" = "$(cd "$work" && ls -la own elsewhere | md5sum; cat own/s-0000.png own/s-0001.png elsewhere/target | md5sum)" ]
check "no frame was written" [ ! -e "$work/own/s-0004.png" ]
mkdir "$work/own/s-0004.png"
"$program" --time 1 --frames 5 --filename "$work/own/s" --overwrite > "$work/dir.log" 2>&1
check "even --overwrite refuses a directory at a frame's name" \
  bash -c "[ $? -eq 1 ] && grep -q 'cannot start: 1 of its names is taken by what is not a regular file or a link, the first \[$work/own/s-0004.png\]' '$work/dir.log'"
rmdir "$work/own/s-0004.png"
"$program" --time 1 --frames 5 --filename "$work/own/s" --overwrite > "$work/overwrite.log" 2>&1
check "--overwrite replaces regular files and links" [ $? -eq 0 ]
check "the links are replaced, never followed" \
  bash -c "[ ! -L '$work/own/s-0002.png' ] && [ ! -L '$work/own/s-0003.png' ] && [ \"\$(cat '$work/elsewhere/target')\" = 'pointed at' ] && [ ! -e '$work/elsewhere/nothing' ]"
check "every frame is a whole PNG" pngs_whole "$work/own"
"$program" --frames 2 --filename "$work/no/such/folder/s" > "$work/nofolder.log" 2>&1
check "a sequence into a folder that is not there is refused before it starts" \
  bash -c "[ $? -eq 1 ] && grep -q 'cannot start: its folder \[$work/no/such/folder\] is not there' '$work/nofolder.log'"

# Files get the mode the umask gives, as other programs' files do.
for mask in 022 002 077; do
  mkdir -p "$work/mode$mask"
  (umask $mask && "$program" --run_headless --time 1 --filename "$work/mode$mask/shot" > "$work/mode$mask.log" 2>&1 &&
    "$program" --time 1 --frames 1 --filename "$work/mode$mask/s" >> "$work/mode$mask.log" 2>&1)
  wanted=$(printf '%o' $((0666 & ~0$mask)))
  check "under umask $mask the PPM gets mode $wanted" [ "$(stat -c %a "$work/mode$mask/shot.ppm")" = "$wanted" ]
  check "under umask $mask a PNG gets mode $wanted" [ "$(stat -c %a "$work/mode$mask/s-0000.png")" = "$wanted" ]
done

# Signals stop a sequence between frames: the frames written are whole, and no temporary file stays.
for signal in INT TERM; do
  mkdir -p "$work/signal$signal"
  "$program" --frames 300 --filename "$work/signal$signal/s" > "$work/signal$signal.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 300); do [ -e "$work/signal$signal/s-0002.png" ] && break; sleep 0.1; done
  kill -$signal $pid
  wait $pid
  status=$?
  check "SIG$signal stops the sequence with exit 1" [ $status -eq 1 ]
  check "SIG$signal: it says so" grep -q "ERROR:   Unable to write the frame sequence: stopped by SIG$signal after [0-9]* of 300 frames" "$work/signal$signal.log"
  check "SIG$signal: every frame written is whole" pngs_whole "$work/signal$signal"
  check "SIG$signal: no temporary file stays" no_temporary_files "$work/signal$signal"
done

if command -v xdotool > /dev/null; then
  # Keys other than Escape do not change what a sequence draws, and an unmapped window does not hold it.
  mkdir -p "$work/plain" "$work/keys" "$work/unmapped"
  "$program" --time 2 --frames 12 --fps 10 --filename "$work/plain/s" > "$work/plain.log" 2>&1
  "$program" --time 2 --frames 12 --fps 10 --filename "$work/keys/s" > "$work/keys.log" 2>&1 &
  pid=$!
  window=$(window_of_program $pid)
  for _ in $(seq 1 40); do xdotool key --window "$window" F1 n t F2 m F3 2> /dev/null; sleep 0.1; done
  wait $pid
  check "a sequence with keys pressed exits 0" [ $? -eq 0 ]
  check "keys other than Escape leave its frames as they are" \
    bash -c "cd '$work' && for f in plain/*.png; do cmp -s \"\$f\" \"keys/\${f#plain/}\" || exit 1; done"
  "$program" --time 2 --frames 12 --fps 10 --filename "$work/unmapped/s" > "$work/unmapped.log" 2>&1 &
  pid=$!
  window=$(window_of_program $pid)
  for _ in $(seq 1 300); do [ -e "$work/unmapped/s-0001.png" ] && break; sleep 0.05; done
  xdotool windowunmap "$window" 2> /dev/null
  # A run that waits for its window would wait for ever: it is given two minutes.
  timeout 120 tail --pid=$pid -f /dev/null || kill -KILL $pid 2> /dev/null
  wait $pid
  check "a sequence whose window is unmapped midway exits 0" [ $? -eq 0 ]
  check "it writes every frame, the same as with the window shown" \
    bash -c "cd '$work' && for f in plain/*.png; do cmp -s \"\$f\" \"unmapped/\${f#plain/}\" || exit 1; done"
  check "the runs have no validation message" no_validation "$work/unmapped.log"
  # A window that changes size mid-sequence stops it, naming both sizes: its frames are never of two sizes.
  mkdir -p "$work/resized"
  "$program" --time 2 --frames 300 --filename "$work/resized/s" > "$work/resized.log" 2>&1 &
  pid=$!
  window=$(window_of_program $pid)
  for _ in $(seq 1 300); do [ -e "$work/resized/s-0001.png" ] && break; sleep 0.05; done
  xdotool windowsize "$window" 800 600 2> /dev/null
  timeout 120 tail --pid=$pid -f /dev/null || kill -KILL $pid 2> /dev/null
  wait $pid
  check "a sequence whose window changes size stops with exit 1" [ $? -eq 1 ]
  check "it names both sizes" \
    grep -q "ERROR:   The window's drawable area became 800 x 600 during the headless run, which draws every frame at 1920 x 1080" "$work/resized.log"
  check "its frames are whole and of one size" bash -c "cd '$work/resized' && for f in *.png; do [ \"\$(tail -c 8 \$f | head -c 4)\" = IEND ] || exit 1; done; [ \$(for f in *.png; do od -An -tx1 -j16 -N8 \$f; done | sort -u | wc -l) -eq 1 ]"
  check "no temporary file stays after it" no_temporary_files "$work/resized"
  # Escape stops a sequence between frames.
  mkdir -p "$work/escape"
  "$program" --frames 300 --filename "$work/escape/s" > "$work/escape.log" 2>&1 &
  pid=$!
  window=$(window_of_program $pid)
  for _ in $(seq 1 300); do [ -e "$work/escape/s-0002.png" ] && break; sleep 0.1; done
  xdotool key --window "$window" Escape
  wait $pid
  check "Escape stops a sequence with exit 1" [ $? -eq 1 ]
  check "Escape: it says so" grep -q "stopped by Escape or a close request after [0-9]* of 300 frames" "$work/escape.log"
  check "Escape: no temporary file stays" no_temporary_files "$work/escape"
  # A far moment in a window shows how far its steps are and hears Escape meanwhile.
  "$program" --time 600 > "$work/far-window.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 300); do grep -q "Stepping the animation to 600 s" "$work/far-window.log" && break; sleep 0.1; done
  check "stepping to a far moment shows its progress on the console" grep -q "LOG:     Stepping the animation to 600 s: [0-9]* %" "$work/far-window.log"
  xwd -root -silent | xwdtopnm 2> /dev/null > "$work/progress.ppm"
  window=$(window_of_program $pid)
  xdotool key --window "$window" Escape
  asked=$(date +%s%N)
  wait $pid
  status=$?
  elapsed=$((($(date +%s%N) - asked) / 1000000))
  check "Escape ends it at once (exit 0, $elapsed ms)" bash -c "[ $status -eq 0 ] && [ $elapsed -lt 3000 ]"
  check "the window shows the progress (the overlay's text, not the bare clear colour)" \
    bash -c "[ \"\$(pnmcut -left 16 -top 16 -width 280 -height 64 '$work/progress.ppm' | tail -c 50000 | od -An -tu1 | tr -s ' ' '\n' | sort -u | wc -l)\" -gt 8 ]"
else
  skip "xdotool is not installed: keys, an unmapped window and Escape"
fi

# The single PPM goes through a temporary file: on a full disk the earlier file stays, and the reason is
# named.
if small_disk "$work/full" 16m; then
  "$program" --run_headless --time 1 --filename "$work/full/shot" > "$work/full-first.log" 2>&1
  earlier=$(md5sum < "$work/full/shot.ppm")
  fill_disk "$work/full"
  "$program" --run_headless --time 2 --filename "$work/full/shot" > "$work/full.log" 2>&1
  check "a screenshot on a full disk exits 1" [ $? -eq 1 ]
  check "it names the reason" grep -q "ERROR:   Unable to write screenshot file \[$work/full/shot.ppm\]: .*No space left on device" "$work/full.log"
  check "the earlier screenshot stays whole" [ "$earlier" = "$(md5sum < "$work/full/shot.ppm")" ]
  check "no temporary file stays" no_temporary_files "$work/full"
  # The caches on a full disk: the program says so and runs without them, never a signal.
  rm -f "$work/full/shot.ppm"
  XDG_CACHE_HOME="$work/full/cache" "$program" --run_headless --time 1 --filename "$work/cachefull" > "$work/cache.log" 2>&1
  status=$?
  check "a run whose cache folder is full exits 0 ($status)" [ $status -eq 0 ]
  check "it says it runs without the caches" \
    grep -q "ERROR:   The cache folder \[$work/full/cache\] has [0-9]* KiB free, less than the 16 MiB .*: running without them" "$work/cache.log"
  check "its frame is written" [ -s "$work/cachefull.ppm" ]
else
  skip "no small file system can be mounted here: a full disk"
fi

# A file system without hard links (exFAT): frames and pictures are still put in place only where no file
# has the name.
if command -v mkfs.exfat > /dev/null && command -v mount.exfat-fuse > /dev/null && [ -e /dev/fuse ] &&
  truncate -s 32M "$work/exfat.img" && mkfs.exfat "$work/exfat.img" > /dev/null 2>&1 &&
  loop=$(losetup -f --show "$work/exfat.img" 2> /dev/null) && loops+=("$loop") && mkdir -p "$work/exfat" &&
  mount.exfat-fuse "$loop" "$work/exfat" > /dev/null 2>&1 && mounts+=("$work/exfat"); then
  "$program" --time 1 --frames 2 --filename "$work/exfat/s" > "$work/exfat.log" 2>&1
  check "a sequence on exFAT exits 0" [ $? -eq 0 ]
  check "its frames are whole" pngs_whole "$work/exfat"
  check "no temporary file stays on exFAT" no_temporary_files "$work/exfat"
  "$program" --time 1 --frames 2 --filename "$work/exfat/s" > "$work/exfat-again.log" 2>&1
  check "a second sequence there is refused: its names are taken" [ $? -eq 1 ]
else
  skip "no exFAT file system can be mounted here"
fi

# Outside text in messages cannot forge a line.
"$program" --run_headless $'--bogus\nERROR:   forged' --init_camera $'/no/such\nERROR:   forged' > "$work/forged.log" 2>&1
check "a line break in an argument or a path forges no ERROR line" bash -c "! grep -q '^ERROR:   forged' '$work/forged.log'"

echo "$passes checks passed, $failures failed, $skips skipped"
[ $failures -eq 0 ]
