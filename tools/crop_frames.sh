#!/usr/bin/env bash
# Puts the same part of several frames side by side, each scaled up 4x without smoothing, with a
# grey rule between them: a close look at how a change draws.
#   tools/crop_frames.sh OUT.png WxH+X+Y FRAME.png...
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
usage="usage: tools/crop_frames.sh OUT.png WxH+X+Y FRAME.png..."
out="${1:?$usage}"
geometry="${2:?$usage}"
shift 2
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }

source "$root/tools/packages.sh"
ensure_packages imagemagick
parts=()
for frame in "$@"; do
    [ ${#parts[@]} -eq 0 ] || parts+=(-size 4x1 xc:gray50)
    parts+=(\( "$frame" -crop "$geometry" +repage -filter point -scale 400% \))
done
/usr/bin/convert -background gray50 "${parts[@]}" -gravity center +append -strip "$out"
echo "$out: $geometry of $# frames"
