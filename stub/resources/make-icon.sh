#!/usr/bin/env bash
# Draws the window icon: a 16x16 and a 32x32 image of 256 colours.
# Needs ImageMagick and icoutils. Writes resources/quendra.ico.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
draw() {  # size, output
    local s=$1 c=$(( $1 / 2 ))
    convert -size "${s}x${s}" xc:'#1d3557' \
        -fill '#f1c40f' -draw "circle $c,$c $c,$(( s / 8 ))" \
        -fill '#1d3557' -draw "rectangle $(( c - s / 16 )),$(( s / 4 )) $(( c + s / 16 )),$(( c + s / 8 ))" \
        -fill '#1d3557' -draw "polygon $(( s / 4 )),$c $(( s * 3 / 4 )),$c $c,$(( s * 13 / 16 ))" \
        -colors 256 "PNG8:$2"
}
draw 16 "$work/i16.png"
draw 32 "$work/i32.png"
icotool -c -b 8 "$work/i16.png" "$work/i32.png" -o "$here/quendra.ico"
icotool -l "$here/quendra.ico"
