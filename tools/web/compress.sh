#!/usr/bin/env bash
# Compresses each file beside it, for a server that sends the compressed forms as they are
# (nginx's brotli_static and gzip_static, tools/web/serve.mjs): FILE.br, FILE.gz. A file whose
# forms are both newer than it keeps them.
#   tools/web/compress.sh FILE...
set -euo pipefail
done_count=0
for file in "$@"; do
    if [ "$file.br" -nt "$file" ] && [ "$file.gz" -nt "$file" ]; then
        continue
    fi
    # Written whole or not at all: a form cut short by an interruption is never kept.
    brotli -q 11 -c "$file" >"$file.br.new"
    gzip -9 -c -n "$file" >"$file.gz.new"
    mv "$file.br.new" "$file.br"
    mv "$file.gz.new" "$file.gz"
    done_count=$((done_count + 1))
done
echo "$done_count of $# files compressed" >&2
