#!/usr/bin/env bash
# Draws the tray template image and the application icons with ImageMagick.
# The results are committed; run this again only to change the artwork.
set -euo pipefail
cd "$(dirname "$0")"
IM=${IM:-convert}

# Tray: a monochrome mask (black on transparent) of a clock face with two
# hands and a small orbit dot: the status bar tints it.
$IM -size 44x44 xc:none -fill none -stroke black -strokewidth 4 \
  -draw "circle 22,22 22,5" \
  -strokewidth 4 -draw "line 22,22 22,11" -draw "line 22,22 30,26" \
  -stroke none -fill black -draw "circle 37,7 37,3" \
  -depth 8 -define png:color-type=6 tray-icon.png

# Application icon: the same mark in white on a rounded blue square.
$IM -size 1024x1024 xc:none \
  \( -size 1024x1024 gradient:'#4f7cf0-#2741b8' \) \
  \( -size 1024x1024 xc:none -fill white -draw "roundrectangle 40,40 984,984 200,200" \) \
  -delete 0 -compose DstIn -composite \
  -compose Over -fill none -stroke white -strokewidth 64 -draw "circle 512,512 512,212" \
  -strokewidth 60 -draw "line 512,512 512,330" -draw "line 512,512 648,590" \
  -stroke none -fill white -draw "circle 790,250 790,190" \
  -depth 8 -define png:color-type=6 app-icon.png

$IM app-icon.png -resize 32x32 -depth 8 32x32.png
$IM app-icon.png -resize 128x128 -depth 8 128x128.png
$IM app-icon.png -resize 256x256 -depth 8 128x128@2x.png
$IM app-icon.png -depth 8 -define icon:auto-resize=256,128,64,48,32,16 icon.ico

# icon.icns: "icns", total length, then PNG entries (type, length, data).
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
be32() { printf "\\x$(printf %02x $(($1 >> 24 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 & 255)))"; }
: > "$tmp/body"
for entry in ic07:128 ic08:256 ic09:512 ic10:1024; do
  type=${entry%%:*} size=${entry##*:}
  $IM app-icon.png -resize ${size}x${size} -depth 8 -define png:color-type=6 "$tmp/$size.png"
  len=$(( $(stat -c %s "$tmp/$size.png") + 8 ))
  { printf '%s' "$type"; be32 "$len"; cat "$tmp/$size.png"; } >> "$tmp/body"
done
{ printf 'icns'; be32 $(( $(stat -c %s "$tmp/body") + 8 )); cat "$tmp/body"; } > icon.icns
