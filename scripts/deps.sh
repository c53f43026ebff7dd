#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when one is missing.
set -euo pipefail

packages=(
  clang lld cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins
  qcoro-qt6-dev libmpv-dev libsqlite3-dev libzip-dev zlib1g-dev ffmpeg
  libavformat-dev libavutil-dev
  libgtest-dev libgmock-dev libclang-rt-14-dev
  fonts-dejavu-core fonts-material-design-icons-iconfont xvfb xauth
  locales qt6-translations-l10n
  g++-mingw-w64-x86-64-posix wine64
  libsodium-dev libsecret-1-dev gnome-keyring dbus-daemon
  libpulse-dev pulseaudio pulseaudio-utils
  openssl
  chromium chromium-driver
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi
