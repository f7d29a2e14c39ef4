#!/usr/bin/env bash
# Installs what is missing, builds, and starts zorvikTranslator.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
exec build/default/program/zorvik-translator
