#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need; only what is missing, `apt-get update` once.
# Where no npm is on PATH, Debian's npm is among them, and with it Debian's Node.js 18: the two only fetch the
# Node.js and npm that the page is built with (cmake/node.cmake), as 18 is older than the page's tools accept.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache clang-format clang-14 ca-certificates
  libboost1.81-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev libpulse-dev pulseaudio pulseaudio-utils libsodium-dev
  libsecret-1-dev gnome-keyring dbus-daemon
  libsdl2-dev libsndfile1-dev libsamplerate0-dev
  python3
  xvfb xauth x11-utils libgl1-mesa-dri fonts-dejavu-core webkit2gtk-driver espeak-ng imagemagick
  openssl libcurl4-openssl-dev minisign
  chromium-headless-shell
  libwebkit2gtk-4.1-dev libbrotli-dev python3-brotli
  pipewire pipewire-pulse wireplumber pipewire-bin
)

command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then sudo=sudo; else sudo=; fi
export DEBIAN_FRONTEND=noninteractive
echo "installing: ${missing[*]}" >&2
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
