#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the default build (all tests, with the services they
# need started here and stopped afterwards; the sound-server tests, label `sound`, on the PulseAudio daemon and
# again on PipeWire with its PulseAudio server), then the runtime and pipeline tests under ASan+UBSan and TSan,
# then a clang 14 build of the whole tree (compiled, not run).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# Every C++ file is in the repository's clang-format style.
git ls-files -z '*.cpp' '*.hpp' '*.h' | xargs -0 clang-format --dry-run -Werror

jobs=$(nproc)
# ccache (when installed) then shares its cache between clones at different paths.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"

services=$(mktemp -d /tmp/zt-services.XXXXXX)
cleanup() {
  bash scripts/sound-server.sh stop "$services/pulse" || true
  bash scripts/pipewire-server.sh stop "$services/pipewire" || true
  rm -rf "$services"
}
trap cleanup EXIT
bash scripts/sound-server.sh start "$services/pulse" >/dev/null
# shellcheck disable=SC1091
source "$services/pulse/env"

ctest --preset default -j "$jobs"

bash scripts/pipewire-server.sh start "$services/pipewire" >/dev/null
# SDL takes its pulseaudio driver unless told otherwise; on PipeWire the program's own speech goes through
# PipeWire's own client library instead, whose streams name their process only on their client record.
# shellcheck disable=SC1091
(source "$services/pipewire/env" && SDL_AUDIODRIVER=pipewire ctest --preset default -j "$jobs" -L sound)
bash scripts/pipewire-server.sh stop "$services/pipewire"

for preset in asan tsan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

cmake --preset clang >/dev/null
cmake --build --preset clang -j "$jobs"
echo "all tests passed"
