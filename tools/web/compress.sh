#!/usr/bin/env bash
# Compresses each file once, beside it, for a server that sends the compressed forms as they are
# (nginx's brotli_static and gzip_static, tools/web/serve.mjs): FILE.br, FILE.gz.
#   tools/web/compress.sh FILE...
set -euo pipefail
for file in "$@"; do
    brotli -q 11 -k -f "$file"
    gzip -9 -k -f -n "$file"
done
