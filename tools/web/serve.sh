#!/usr/bin/env bash
# Builds the site (tools/web/build.sh) and serves it on 127.0.0.1 until Ctrl-C:
#   tools/web/serve.sh [PORT]        PORT: 8080 by default, 0 for any free one
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
"$here/build.sh"
echo "Open the address below in a browser; the folder build-web/site is the whole site, for any static server."
exec node "$here/serve.mjs" "$repo/build-web/site" "${1:-8080}"
