#!/usr/bin/env bash
# Installs every Debian package the project builds, tests or runs with. Idempotent: packages
# already present are skipped, and apt is only touched when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git clang-format clang libclang-rt-dev lld
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libplist-dev libcurl4-openssl-dev libssl-dev zlib1g-dev libidn2-dev
  libturbojpeg0-dev libjpeg62-turbo-dev libspng-dev libgif-dev libtiff-dev libgdk-pixbuf-2.0-dev
  libboost-dev libyaml-cpp-dev libre2-dev libcli11-dev libgtk-3-dev libcanberra-dev libx11-dev
  libwebkit2gtk-4.1-dev libsoup-3.0-dev libxtst-dev
  xvfb xauth xdotool openbox wmctrl x11-utils x11-apps imagemagick desktop-file-utils xdg-utils
  dbus-daemon libglib2.0-bin dunst dpkg-dev sound-theme-freedesktop
  chromium chromium-headless-shell fonts-wqy-microhei python3
  node-typescript
)
if [[ "${1:-}" == "--no-browser" ]]; then
  kept=()
  for p in "${packages[@]}"; do [[ "$p" == chromium* ]] || kept+=("$p"); done
  packages=("${kept[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  [[ -z "$p" ]] && continue
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
