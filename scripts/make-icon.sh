#!/bin/bash
# Draws the demo app's icon (app/Icon.png, 512x512) with ImageMagick from plain shapes: a blue
# rounded square with a white ring open to the right and a dot, the "C" of Corvel. The build makes the
# desktop's hicolor sizes from this one picture; run this again only to change the design.
set -euo pipefail
out="${1:-$(dirname "$0")/../app/Icon.png}"
convert -size 512x512 xc:none \
  -fill '#1d63c9' -draw 'roundrectangle 24,24 487,487 104,104' \
  -fill '#2f80ed' -draw 'roundrectangle 24,24 487,420 104,104' \
  -fill none -stroke white -strokewidth 60 -draw 'circle 256,256 386,256' \
  -stroke none -fill '#2f80ed' -draw 'polygon 256,256 460,120 460,392' \
  -stroke none -fill white -draw 'circle 256,256 256,220' \
  -define png:exclude-chunks=date,time -strip "PNG32:$out"
