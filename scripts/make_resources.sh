#!/usr/bin/env bash
# Regenerates the shipped artwork and sounds under resources/: the application icon, the editor's
# button bitmaps and the arrival sounds. Needs ImageMagick (convert) and sox; the outputs are
# committed, so a normal build never runs this.
set -euo pipefail
cd "$(dirname "$0")/.."
res=resources
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# --- Icon: a rounded square holding a "T" drawn as a small network of nodes -------------------
# Small sizes get thicker strokes and larger nodes from the same drawing so the mark survives
# being scaled down to 16 px.
draw_icon() {
  local out=$1 stroke=$2 r=$3 rc=$4 rb=$5
  convert -size 512x512 gradient:'#2a8fb0-#0b3550' \
    \( -size 512x512 xc:none -fill white -draw "roundrectangle 12,12 499,499 104,104" \) \
    -compose CopyOpacity -composite \
    -fill none -stroke '#ffffff30' -strokewidth 6 -draw "roundrectangle 18,18 493,493 98,98" \
    -stroke '#eaf7fc' -strokewidth "$stroke" -draw "stroke-linecap round" \
    -draw "line 128,176 384,176" -draw "line 256,176 256,372" \
    -stroke '#eaf7fc' -strokewidth $((stroke / 2)) \
    -fill '#ffb238' -draw "circle 128,176 $((128 + r)),176" -draw "circle 384,176 $((384 + r)),176" \
    -fill '#eaf7fc' -stroke none -draw "circle 256,176 $((256 + rc)),176" \
    -fill '#ffb238' -stroke '#eaf7fc' -strokewidth $((stroke / 2)) \
    -draw "circle 256,384 $((256 + rb)),384" \
    "$out"
}
mkdir -p "$res/icon"
draw_icon "$tmp/large.png" 30 40 50 52
draw_icon "$tmp/small.png" 64 62 66 70
convert "$tmp/small.png" -resize 16x16 -depth 8 -strip "$tmp/i16.png"
convert "$tmp/small.png" -resize 32x32 -depth 8 -strip "$tmp/i32.png"
convert "$tmp/large.png" -resize 48x48 -depth 8 -strip "$tmp/i48.png"
convert "$tmp/large.png" -resize 256x256 -depth 8 -strip "$tmp/i256.png"
convert "$tmp/i16.png" "$tmp/i32.png" "$tmp/i48.png" "$tmp/i256.png" "$res/icon/app.ico"
convert "$tmp/i256.png" -strip -define png:exclude-chunks=date,time "$res/icon/app.png"

# --- Editor button bitmaps: 24x24, opaque on a neutral button-face grey -----------------------
# BMP3 carries no alpha, so the background is painted in a light grey that sits well on both
# Windows and GTK buttons. Drawn at 4x and scaled down for smooth edges.
mkdir -p "$res/images"
bg='#f2f2f2'
button() {
  local out=$1
  shift
  convert -size 96x96 xc:"$bg" "$@" -resize 24x24 -type TrueColor "BMP3:$res/images/$out"
}
button add.bmp -fill '#2e9b4a' -stroke none \
  -draw "roundrectangle 40,14 56,82 5,5" -draw "roundrectangle 14,40 82,56 5,5"
button minus.bmp -fill '#c8372d' -stroke none -draw "roundrectangle 14,40 82,56 5,5"
button up.bmp -fill '#2f6fb3' -stroke '#2f6fb3' -strokewidth 6 -draw "stroke-linejoin round" \
  -draw "polygon 48,16 82,60 14,60" -draw "rectangle 38,58 58,80"
button down.bmp -fill '#2f6fb3' -stroke '#2f6fb3' -strokewidth 6 -draw "stroke-linejoin round" \
  -draw "polygon 48,80 82,36 14,36" -draw "rectangle 38,16 58,38"
button trash.bmp -fill '#5b6470' -stroke none \
  -draw "roundrectangle 36,8 60,20 4,4" -draw "roundrectangle 14,16 82,28 4,4" \
  -draw "polygon 20,32 76,32 70,88 26,88" \
  -fill "$bg" -draw "rectangle 33,40 39,80" -draw "rectangle 45,40 51,80" -draw "rectangle 57,40 63,80"

# --- Arrival sounds: 16-bit PCM mono 22050 Hz, each well under 60 KB ---------------------------
mkdir -p "$res/sounds"
# -R (sox) seeds the noise and dither generators so reruns give identical files.
fmt=(-r 22050 -c 1 -b 16 -e signed-integer)
# woof: a gritty sawtooth that jumps up and then falls, over a puff of noise, cut off quickly
sox -R -n "${fmt[@]}" "$tmp/rise.wav" synth 0.06 sawtooth 330-560
sox -R -n "${fmt[@]}" "$tmp/fall.wav" synth 0.24 sawtooth 560-190
sox -R "$tmp/rise.wav" "$tmp/fall.wav" "$tmp/tone.wav"
sox -R -n "${fmt[@]}" "$tmp/noise.wav" synth 0.30 pinknoise
sox -R -m -v 0.7 "$tmp/tone.wav" -v 0.3 "$tmp/noise.wav" "${fmt[@]}" "$res/sounds/woof.wav" \
  overdrive 12 gain -8 lowpass 1600 highpass 120 fade q 0.012 0.30 0.17 gain -n -2
# chime: two plucked notes a fourth apart
sox -R -n "${fmt[@]}" "$tmp/c1.wav" synth 0.45 pluck E6 fade 0 0.45 0.35
sox -R -n "${fmt[@]}" "$tmp/c2.wav" synth 0.65 pluck A6 fade 0 0.65 0.5
sox -R "$tmp/c1.wav" "$tmp/c2.wav" "${fmt[@]}" "$res/sounds/chime.wav" gain -n -3
# blip: a short rising sine
sox -R -n "${fmt[@]}" "$res/sounds/blip.wav" synth 0.14 sine 880-1760 fade q 0.004 0.14 0.07 gain -n -4
# knock: two soft low thumps
sox -R -n "${fmt[@]}" "$tmp/k.wav" synth 0.09 sine 180-90 fade q 0.002 0.09 0.08
sox -R -n "${fmt[@]}" "$tmp/gap.wav" trim 0 0.07
sox -R "$tmp/k.wav" "$tmp/gap.wav" "$tmp/k.wav" "${fmt[@]}" "$res/sounds/knock.wav" gain -n -3

echo "resources regenerated under $res/"
