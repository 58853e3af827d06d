#!/usr/bin/env bash
# Checks the shell scripts with shellcheck and the C++ sources against .clang-format; exits
# non-zero on any finding. Files marked // clang-format off keep their hand-written layout.
#   tools/lint.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/packages.sh
source tools/packages.sh
ensure_packages "${LINT_PACKAGES[@]}"

# Every script git knows, by name or by its first line (.ci/run has no .sh).
files=$(git ls-files)
scripts=()
while IFS= read -r file; do
    if [[ $file == *.sh ]] || head -n 1 "$file" | grep -qE '^#!.*\b(ba)?sh\b'; then
        scripts+=("$file")
    fi
done <<<"$files"
# -x follows what they source, named from the repository's root.
shellcheck -x "${scripts[@]}"
echo "[lint] shellcheck: ${#scripts[@]} scripts clean"

files=$(git ls-files '*.cpp' '*.h')
mapfile -t sources <<<"$files"
clang-format --dry-run --Werror "${sources[@]}"
echo "[lint] clang-format: ${#sources[@]} C++ files clean"
