#!/usr/bin/env bash
# Installs what is missing, builds, and starts zorvikTranslator.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset default >/dev/null
# Only the program and what it needs (the page among them); the test command builds the rest in the same folder.
cmake --build --preset default -j "$(nproc)" --target zorvik-translator
exec build/default/program/zorvik-translator
